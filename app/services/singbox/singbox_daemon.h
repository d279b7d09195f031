#pragma once
// App's side of the privileged helper rootwarden: one JSON request line and one JSON
// reply line per connection over the helper's local socket, the availability check
// with its short cache, and installing or removing the helper at an administrator
// prompt.

#include "platform/os/admin_prompt.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// A failure with a message meant for the user (a helper's "error" text, or a
// localised text); its text form is "Exception: " + the message.
class SingboxDaemonException : public std::runtime_error {
public:
    explicit SingboxDaemonException(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

class SingboxDaemon {
public:
    static constexpr int kProtocolVersion = 1;

    // The bundle identifier, read once.
    static QString bundleId();
    // The helper's socket below the system root ("/", or in test builds QELM_SYSTEM_ROOT).
    static QString _socketPath();
    static QString systemRoot();
    // The helper's copy of the core, which it runs as root:
    // <root>/Library/PrivilegedHelperTools/<bundle id>.core.
    static QString helperCorePath();

    // Sends one request and returns the reply object; the limit applies to the
    // connection, to sending and to the first reply line separately.
    static QCoro::Task<nlohmann::json> _unixRequest(nlohmann::ordered_json request, std::chrono::milliseconds limit);

    static QCoro::Task<bool> isAvailable(bool force = false);
    static QCoro::Task<void> start(QString configPath);
    // Default limit 20 s; the exit path passes 3 s.
    static QCoro::Task<bool> stop(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    static QCoro::Task<void> reload();
    static QCoro::Task<bool> isCoreRunning();
    // Compares the helper's copy of the core with `shippedCoreSize` (the byte size of the
    // core shipped as an asset unless given).
    static QCoro::Task<bool> isCoreOutdated(std::optional<qint64> shippedCoreSize = shippedCoreBytes());

    // Installs the helper with the core at `corePath` (the runnable core unless given).
    static QCoro::Task<void> install(QString corePath = runnableCorePath());
    static QCoro::Task<void> uninstall();

    static QCoro::Task<QString> _stageHelper();
    static QString _helperStagePath();
    static QString _helperAssetPath();
    // The elevated install: checked copies of the staged helper and of the core (their
    // SHA-256 taken before the prompt) in a folder only root may change, then the
    // helper's "install" from there.
    static QString _installScript(const QString &staged, const QString &stagedSha256, const QString &core,
                                  const QString &coreSha256,
                                  std::optional<platform::AdminBackend> backend = std::nullopt);
    // `path` with the links of its folder resolved, as the helper expects it.
    static QString _resolvedFolder(const QString &path);
    static QCoro::Task<void> _runElevatedMac(QStringList words);
    static QString _shellQuote(const QString &text);
    static QCoro::Task<void> _runElevatedMacScript(QString script);
    // The removal script for an OS backend (the current one by default).
    static QString _uninstallScript(std::optional<platform::AdminBackend> backend = std::nullopt);

    // Last answer of isAvailable and when it was found (on platform::now()).
    static std::optional<bool> cachedAvailable;
    static std::optional<std::chrono::milliseconds> cachedAvailableAt;
    static std::optional<QString> cachedBundleId;

    // What the core-file service gives: the runnable core's path and the byte size of
    // the core shipped as an asset.
    static QString runnableCorePath();
    static std::optional<qint64> shippedCoreBytes();

    static void resetForTesting();
};
