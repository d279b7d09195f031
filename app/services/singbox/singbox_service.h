#pragma once
// The process-wide controller of the sing-box core: connect, start and liveness, check,
// hot reload, restart, stop and the exit clean-up; the system proxy, TUN permission;
// the cache database and the stray-core sweep. Static members only.
//
// The facts of the core it runs (ports, control API secret, mode, runner) and its
// announcements live in EngineState, which it alone writes.

#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class SingboxService {
public:
    using Json = nlohmann::ordered_json;

    // ---- run state (the running core's facts: EngineState) ----
    static std::optional<Json> lastNodes;
    static std::optional<QString> plainConfigPath;
    static int configCleanupGeneration;
    static std::optional<QString> activeCachePath;
    // The secrets of the configuration the core runs (or last ran), for masking its output.
    static QStringList runningConfigSecrets;
    // How many ports from a base port a start tries.
    static constexpr int kPortTries = platform::core_ports::kPortTries;

    // ---- start and liveness ----
    // `buildStarted` goes to the configuration builder: it runs on the worker thread as
    // the build of a long list begins there (nothing when empty).
    static QCoro::Task<void> connectWithNodes(Json nodes, bool tun, bool reuseCurrentPorts = false,
                                              std::function<void()> buildStarted = {});
    static QCoro::Task<void> startWithConfig(QByteArray configJson);
    static QCoro::Task<bool> isRunning();

    // ---- check, reload, restart, stop, exit ----
    static QCoro::Task<void> checkConfig(QByteArray configJson);
    static QCoro::Task<std::optional<QString>> _runConfigCheck(QByteArray configJson);
    static QCoro::Task<void> reloadRunningCore(Json nodes, bool tun);
    static QCoro::Task<void> reloadWithNodes(Json nodes, bool tun);
    static QCoro::Task<bool> restartCore();
    static QCoro::Task<void> _precheckDesktopConfig(Json nodes, int inbound, int control);
    static QCoro::Task<void> _startWithFixedPorts(Json nodes, int inbound, int control);
    static QCoro::Task<void> stop(bool sweepElevatedOrphans = false);
    static QCoro::Task<void> shutdownForExit();
    static QCoro::Task<void> _stopCoreForExit();
    static QCoro::Task<void> logLastExitReport();

    // ---- a core that ends on its own ----
    // The host's report of its core child ending unasked ("coreExited" on
    // "ruvane/singbox"): logged with the core's last error lines, the system proxy
    // taken off the dead port at once, and announced (coreExitedUnexpectedly). While a
    // start, reload, restart or stop is under way that operation judges the core
    // itself, and the report is only noted.
    static QCoro::Task<void> coreExitedOnItsOwn(int exitCode, bool bySignal, QString lastLines);
    // Listens to the host's reports (done at every start; idempotent).
    static void listenToHost();
    // The core's output with the secrets it may carry masked: the control API secret,
    // the credentials of the running node list, links and "password=..."-like pairs.
    static QString maskCoreOutput(const QString &text);
    // Counts the operations on the core under way while it lives.
    struct _CoreOperation {
        _CoreOperation() { ++_coreOperations; }
        ~_CoreOperation() {
            if (_coreOperations > 0) --_coreOperations;
        }
        _CoreOperation(const _CoreOperation &) = delete;
        _CoreOperation &operator=(const _CoreOperation &) = delete;
    };
    static int _coreOperations;

    // ---- system proxy and TUN permission ----
    // Each records in EngineState whether the system proxy points at the core.
    static QCoro::Task<void> setSystemProxy();
    static QCoro::Task<void> clearSystemProxy();
    static QCoro::Task<void> setTunPermission();
    static QCoro::Task<void> clearTunPermission();
    static QCoro::Task<void> _queueProxyOp(std::function<QCoro::Task<void>()> op);

    // ---- cache database and stray cores ----
    static QCoro::Task<QString> _prepareCacheFile();
    static QCoro::Task<bool> _waitCacheFileFree(QString path, std::chrono::milliseconds budget);
    static void _clearCacheFile();
    static QCoro::Task<void> _killOrphanedDesktopProcesses(bool allowElevation = false);
    static QCoro::Task<QList<qint64>> _unixPidsByPattern(QString pattern);
    static QCoro::Task<QList<qint64>> _unixCacheHolders(QString path);
    static QCoro::Task<QList<qint64>> _unixAlivePids(QList<qint64> pids);
    static QCoro::Task<QList<qint64>> _killUnixPids(QList<qint64> pids);
    static QCoro::Task<QList<qint64>> _waitUnixExit(QList<qint64> pids, std::chrono::milliseconds budget);
    static QList<qint64> _parsePids(const QString &text);
    static QString _regexEscape(const QString &text);
    // The executable of a running process ("" when it cannot be found).
    static QCoro::Task<QString> _processExecutable(qint64 pid);
    // Executables the sweep may signal: the application's core and the helper's copy.
    static QStringList _sweepableExecutables();
    // Whether the sweep may end a process of user `owner` whose command line names
    // `program` first, seen by user `self`: a process of that user, or the helper's core
    // (root's, run from the helper's folder). Another user's process is left alone
    // whatever its command line says.
    static bool _sweepMayEnd(uint owner, const QString &program, uint self);

    // ---- helpers ----
    // The first port from `base` (kPortTries tries) that binds on 127.0.0.1 and is not
    // `exclude`; none when all are taken.
    static std::optional<int> _findFreePort(int base, std::optional<int> exclude = std::nullopt);
    static std::optional<QString> _lastLine(const QString &text);
    static QString _getConfigKey();

    static void resetForTesting();
};
