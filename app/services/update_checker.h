#pragma once
// Tells the user when a newer version of the application exists and offers to open its
// download address. The version information comes from the panel
// (client/app/getVersion) or, when the built-in configuration names one, from a custom
// update address; either answers {"<platform>_version": ..., "<platform>_download_url":
// ...}, where the platform name is a build setting ("macos" on macOS, "linux" on Linux).
// A build without a platform name offers no updates.

#include "platform/url_opener.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class QObject;

class UpdateChecker {
public:
    // The automatic check (home screen, after a subscription fetch): only the first call
    // of a process does anything; shows the update sheet or nothing. Never fails. The
    // sheet's "update" hands the download address to `browser`.
    static QCoro::Task<void> check(QObject *context, QString token,
                                   platform::UrlOpener &browser = platform::UrlOpener::desktop());
    // The manual check (settings): ends with a toast or the update sheet while
    // `context` still exists. Never fails.
    static QCoro::Task<void> manualCheck(QObject *context, platform::UrlOpener &browser = platform::UrlOpener::desktop());
    // true when `target` is newer than `current` (first three numeric pieces).
    static bool needsUpdate(const QString &current, const QString &target);

    static bool _autoChecked;

    // The application's version without the build number.
    static QString currentVersion();
    static QCoro::Task<std::optional<nlohmann::json>> _fetchVersionData(QString token);
    static QCoro::Task<std::optional<nlohmann::json>> _fetchFromV2board(QString token);
    static QCoro::Task<std::optional<nlohmann::json>> _fetchFromCustomUrl(QString url, QString secret);
    // The platform name of this build's keys; empty when it offers no updates.
    static QString platformName();
    // (version, address) under this build's keys; a value that is neither text nor
    // absent is an error.
    static std::pair<std::optional<QString>, std::optional<QString>> _extractPlatformInfo(const nlohmann::json &map);
    // Opens the update sheet over `context`'s window and waits until it closes.
    static QCoro::Task<void> _showUpdateSheet(QObject *context, QString current, QString latest, QString url,
                                              platform::UrlOpener &browser);

    // What shows the update sheet; the application sets it once at start. Without one,
    // nothing is shown.
    using SheetPresenter = std::function<QCoro::Task<void>(QObject *context, QString current, QString latest, QString url,
                                                           platform::UrlOpener &browser)>;
    static void setSheetPresenter(SheetPresenter presenter);

    // Tests: the platform name in place of the build's.
    static std::optional<QString> platformForTesting;
    static void resetForTesting();
};
