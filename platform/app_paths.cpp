/*
 * Works out the application's folders and version afresh on each call. Process-wide overrides for
 * the support folder, the assets folder and the version take precedence over the defaults, and as
 * no result is kept, a changed override counts from the next call.
 */
#include "platform/app_paths.h"

#include "platform/test_hooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace platform {

namespace {
QString &supportOverride() {
    static QString p;
    return p;
}
QString &assetsOverride() {
    static QString p;
    return p;
}
// An optional, since an empty string is a value of its own here and cannot mean "not set" as it
// does for the two folders.
std::optional<QString> &versionOverride() {
    static std::optional<QString> v;
    return v;
}
} // namespace

QString AppPaths::bundleId() { return QStringLiteral(QELM_BUNDLE_ID); }

QString AppPaths::version() { return versionOverride().value_or(QStringLiteral(QELM_VERSION)); }

QString AppPaths::supportDirectory() {
    QString dir = supportOverride();
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/") +
              bundleId();
    }
    QDir().mkpath(dir);
    return dir;
}

QString AppPaths::assetsDirectory() {
    if (!assetsOverride().isEmpty()) return assetsOverride();
    if (const auto dir = testOverride("QELM_ASSETS_DIR")) return *dir;
    // An executable in /opt/x/bin gives /opt/x/assets: absolutePath() also resolves the "..".
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../assets")).absolutePath();
}

QString AppPaths::executablePath() { return QCoreApplication::applicationFilePath(); }

void AppPaths::setSupportDirectoryForTesting(const QString &path) { supportOverride() = path; }

void AppPaths::setAssetsDirectoryForTesting(const QString &path) { assetsOverride() = path; }

void AppPaths::setVersionForTesting(std::optional<QString> version) { versionOverride() = std::move(version); }

} // namespace platform
