/*
 * Puts the core executable and the rule sets into the support directory from the shipped assets,
 * and refreshes the rule sets over the network. An import copies the rule sets, stops if the core
 * on disk is current, and otherwise loads the asset, writes it, has the host install it and writes
 * the .arch marker last. Marker files carry state between runs: .arch for the core, .asset for the
 * length of the last shipped rule set, .downloaded for the last confirmed download. An update
 * tries the primary source, then the mirror, and ruleSetUpdatedAt reads its date from the markers
 * left behind.
 */
#include "services/singbox/singbox_binary.h"

#include "services/app_logger.h"
#include "services/host_channel.h"
#include "services/singbox/net_fetch.h"

#include "platform/app_paths.h"
#include "platform/durations.h"
#include "platform/files.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/test_hooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSysInfo>

#include <memory>

namespace {

// Copy, update and date lookup all loop over this list, so a name added here takes part in all
// three. ruleSetSources must then know its repository: a name that does not start with "geoip"
// goes to sing-geosite.
const char *kRuleSetNames[] = {"geoip-cn.srs", "geosite-cn.srs"};

// The primary host is the raw-file host of the public code-hosting service, the mirror
// a public CDN that mirrors it.
const QString kPrimaryHost = QStringLiteral("https://raw.githubusercontent.com");
const QString kMirrorHost = QStringLiteral("https://cdn.jsdelivr.net");

// The folder that stands for the toolkit's asset folder in the local candidates.
const QString kAssetFolder = QStringLiteral("app_assets");

// Returned by reference, so the setter for tests writes through it. Being a local static, it is
// built on first use.
QString &sourceBaseOverride() {
    static QString base;
    return base;
}

// Files of the core that hold no secrets: readable by all, like the installed assets.
constexpr mode_t kPublicFileMode = 0644;

// Beside a rule set: written when a download brought it or found it current, so its
// time is when the rule set was last known current; a copy from the assets removes it.
QString downloadMarker(const QString &ruleSetFile) { return ruleSetFile + QStringLiteral(".downloaded"); }

// ruleSetUpdatedAt uses the modification time of this file, not the date written in it, so the
// file has to be rewritten even when the rule set itself did not change.
void markDownloaded(const QString &ruleSetFile) {
    platform::writeFileAtomically(downloadMarker(ruleSetFile), QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8(),
                                  kPublicFileMode);
}

// An empty file gives an empty array, which still counts as found; nullopt means missing or
// impossible to open.
std::optional<QByteArray> readFile(const QString &path) {
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

} // namespace

QString SingboxBinary::_baseDir() { return platform::AppPaths::supportDirectory(); }

QString SingboxBinary::_binaryPath() { return _baseDir() + QStringLiteral("/core"); }

QString SingboxBinary::configPath() { return _baseDir() + QStringLiteral("/config.json"); }

// The product type and CPU are only logged; the name is the same for every machine. It has to
// agree with kArchAssetKey, because the import builds its key from this name while
// _assetBinarySize uses the constant.
QString SingboxBinary::_archAssetName() {
    appLogger().info(QStringLiteral("[SingboxBinary] platform=%1/%2, asset=sing-box-amd64")
                         .arg(QSysInfo::productType(), QSysInfo::currentCpuArchitecture()));
    return QStringLiteral("sing-box-amd64");
}

// The installed layout is flatter than the keys: "assets/singbox/geoip-cn.srs" becomes
// <dir>/rules/geoip-cn.srs and "assets/singbox/sing-box" becomes <dir>/core/sing-box. A key
// without the prefix is appended to the directory unchanged.
QString SingboxBinary::_assetBundlePath(const QString &key) {
    const QString dir = platform::AppPaths::assetsDirectory();
    const QString prefix = QStringLiteral("assets/singbox/");
    if (!key.startsWith(prefix)) return dir + QStringLiteral("/") + key;
    const QString name = key.mid(prefix.size());
    if (name.endsWith(QLatin1String(".srs"))) return dir + QStringLiteral("/rules/") + name;
    return dir + QStringLiteral("/core/") + name;
}

std::optional<QByteArray> SingboxBinary::_tryLoadAssetBytes(const QString &key) {
    return readFile(_assetBundlePath(key));
}

// The order of the list is the order of the search. Unlike the installed layout, these paths keep
// the whole key, as in <exeDir>/data/app_assets/assets/singbox/sing-box. Nothing is checked here,
// so callers test for existence.
QStringList SingboxBinary::_buildLocalAssetCandidates(const QString &key) {
    const QString exeDir = QFileInfo(platform::AppPaths::executablePath()).absolutePath();
    QStringList candidates;
    // The current folder is whatever the user started the program from: only test
    // builds look there.
    if (platform::testHooksEnabled()) candidates << QDir::currentPath() + QStringLiteral("/") + key;
    candidates << exeDir + QStringLiteral("/data/") + kAssetFolder + QStringLiteral("/") + key
               << exeDir + QStringLiteral("/") + kAssetFolder + QStringLiteral("/") + key
               << exeDir + QStringLiteral("/../Frameworks/App.framework/Resources/") + kAssetFolder +
                      QStringLiteral("/") + key;
    return candidates;
}

std::optional<QByteArray> SingboxBinary::_tryLoadAssetBytesWithLocalFallback(const QString &key) {
    if (auto bytes = _tryLoadAssetBytes(key)) return bytes;
    for (const QString &candidate : _buildLocalAssetCandidates(key)) {
        if (!QFileInfo::exists(candidate)) continue;
        if (auto bytes = readFile(candidate)) return bytes;  // unreadable: passed over
    }
    return std::nullopt;
}

// The architecture's name is looked for in every place before the generic name is tried at all, so
// a local candidate of the first wins over an installed copy of the second.
std::optional<QByteArray> SingboxBinary::_tryLoadArchOrFallback() {
    const QString archKey = QStringLiteral("assets/singbox/") + _archAssetName();
    if (auto bytes = _tryLoadAssetBytesWithLocalFallback(archKey)) return bytes;
    return _tryLoadAssetBytesWithLocalFallback(QString::fromLatin1(kGenericAssetKey));
}

// Looks only in the installed asset directory, not in the local candidates, and takes the size
// without loading the file.
std::optional<qint64> SingboxBinary::_assetBinarySize() {
    for (const char *key : {kArchAssetKey, kGenericAssetKey}) {
        const QFileInfo info(_assetBundlePath(QString::fromLatin1(key)));
        // Opening the file proves it can be read: one that cannot be read is passed over, as it is
        // when the bytes are loaded.
        if (info.exists() && info.isFile() && QFile(info.filePath()).open(QIODevice::ReadOnly)) return info.size();
    }
    return std::nullopt;
}

// The core counts as ready when it exists, its marker says amd64 and its size equals that of the
// shipped one. With 30,000,000 bytes on disk and 30,500,000 shipped, the answer is false and the
// caller imports again.
bool SingboxBinary::_isBinaryReady() {
    const QFileInfo core(_binaryPath());
    if (!core.exists()) return false;
    const auto marker = readFile(_baseDir() + QStringLiteral("/.arch"));
    if (!marker || QString::fromUtf8(*marker).trimmed() != QLatin1String(kArchMarker)) {
        appLogger().info(QStringLiteral("[SingboxBinary] arch mismatch or no marker, will re-import (expected=amd64)"));
        return false;
    }
    const auto shipped = _assetBinarySize();
    // Without a readable installed asset there is nothing to compare with, and the core already
    // imported stays in use.
    if (shipped && *shipped != core.size()) {
        appLogger().info(QStringLiteral("[SingboxBinary] asset binary size changed (%1 → %2), will re-import")
                             .arg(core.size())
                             .arg(*shipped));
        return false;
    }
    return true;
}

// The last argument names the intermediate file, "core.new" for the core. Mode 0644 carries no
// execute bit, so writing alone does not make the core runnable; the import asks the host to
// install it afterwards.
void SingboxBinary::_atomicWriteBinary(const QString &path, const QByteArray &bytes) {
    const QString next = path + QStringLiteral(".new");
    appLogger().info(QStringLiteral("[SingboxBinary] atomic write: %1 → %2").arg(logformat::oneLine(next), logformat::oneLine(path)));
    platform::writeFileAtomically(path, bytes, kPublicFileMode, next);
    appLogger().info(QStringLiteral("[SingboxBinary] atomic rename done"));
}

// The .asset marker records the length of the shipped copy last taken over, which lets a download
// survive later starts. Say 1000 bytes were shipped and a download made the file 1200: the marker
// still says 1000, so the file is kept. Once the program ships 1100 bytes, the marker differs and
// the shipped copy replaces the download.
void SingboxBinary::_copyRuleSetsFromAssets() {
    for (const char *n : kRuleSetNames) {
        const QString name = QString::fromLatin1(n);
        // Caught inside the loop, so a failure with one rule set does not keep the next from being
        // copied.
        try {
            const auto bytes = _tryLoadAssetBytesWithLocalFallback(QStringLiteral("assets/singbox/") + name);
            if (!bytes) continue;
            const QString file = _baseDir() + QStringLiteral("/") + name;
            const QString markerPath = file + QStringLiteral(".asset");
            std::optional<QString> marker;
            if (auto m = readFile(markerPath)) marker = QString::fromUtf8(*m).trimmed();
            const QString length = QString::number(bytes->size());
            const QFileInfo info(file);
            if (info.exists() && marker && *marker == length) continue;
            // A file of the shipped length without a marker is taken as the shipped copy: only the
            // marker is added, and the file and its download date stay.
            if (info.exists() && !marker && info.size() == bytes->size()) {
                platform::writeFileAtomically(markerPath, length.toUtf8(), kPublicFileMode);
                continue;
            }
            // The rule set goes before its marker. If this write fails, the marker does not yet
            // vouch for the new length and the next run tries again.
            platform::writeFileAtomically(file, *bytes, kPublicFileMode);
            platform::writeFileAtomically(markerPath, length.toUtf8(), kPublicFileMode);
            // The shipped copy was never downloaded here: it claims no update date.
            QFile::remove(downloadMarker(file));
            appLogger().info(QStringLiteral("[SingboxBinary] copied rule-set: %1 (%2 bytes)").arg(name).arg(bytes->size()));
        } catch (const std::exception &e) {
            appLogger().debug(QStringLiteral("[SingboxBinary] rule-set %1 not in assets (non-fatal): %2")
                                  .arg(name, QString::fromUtf8(e.what())));
        }
    }
}

// False means that the present core was kept; a failed import throws instead. The rule sets come
// before that early return, so they are brought up to date even when the core needs nothing.
QCoro::Task<bool> SingboxBinary::ensureBinaryFromAssetsIfMissing(bool force) {
    _copyRuleSetsFromAssets();
    if (!force && _isBinaryReady()) {
        appLogger().info(QStringLiteral("[SingboxBinary] binary already exists, skipping import"));
        co_return false;
    }
    const QString path = _binaryPath();
    const QString archKey = QStringLiteral("assets/singbox/") + _archAssetName();
    const QString fallbackKey = QString::fromLatin1(kGenericAssetKey);
    appLogger().info(QStringLiteral("[SingboxBinary] importing binary: arch=%1, fallback=%2").arg(archKey, fallbackKey));
    const auto bytes = _tryLoadArchOrFallback();
    // Thrown before anything is written to the core's path, so a core from an earlier import stays
    // as it was.
    if (!bytes)
        throw SingboxCoreMissingError(translate(QStringLiteral("singbox.binary_not_found"), {archKey + " / " + fallbackKey}),
                                      _assetBundlePath(fallbackKey));
    appLogger().info(QStringLiteral("[SingboxBinary] loaded raw binary: %1 bytes").arg(bytes->size()));
    _atomicWriteBinary(path, *bytes);

    platform::json args = {{"path", path.toStdString()}};
    const platform::json answer = co_await hostChannel().invokeMethod(QStringLiteral("installBinary"), args);
    // Only the JSON value true counts as success. The type is tested first because get<bool>()
    // throws on another type.
    if (!(answer.is_boolean() && answer.get<bool>()))
        throw SingboxError(translate(QStringLiteral("singbox.install_permission_failed")));
    // Written after the host has agreed, so a first import that fails earlier leaves no marker and
    // _isBinaryReady asks for another.
    platform::writeFileAtomically(_baseDir() + QStringLiteral("/.arch"), QByteArray(kArchMarker), kPublicFileMode);
    appLogger().info(QStringLiteral("[SingboxBinary] imported and marked as amd64"));
    co_return true;
}

// Prefers the imported core, then a generic one among the local candidates. If none exists it
// still returns the import path, so a returned path is no proof that the file is there.
QString SingboxBinary::resolveRunnableBinaryPath() {
    const QString core = _binaryPath();
    if (QFileInfo::exists(core)) return core;
    for (const QString &candidate : _buildLocalAssetCandidates(QString::fromLatin1(kGenericAssetKey)))
        if (QFileInfo::exists(candidate)) return candidate;
    return core;
}

void SingboxBinary::setRuleSetSourceBaseForTesting(const QString &base) { sourceBaseOverride() = base; }

// Both addresses lead to the same file on the rule-set branch: the primary host takes the branch
// as a path segment, the mirror takes it after "@" behind the repository name.
QStringList SingboxBinary::ruleSetSources(const QString &name) {
    if (!sourceBaseOverride().isEmpty())
        return {sourceBaseOverride() + QStringLiteral("/primary/") + name,
                sourceBaseOverride() + QStringLiteral("/mirror/") + name};
    const QString repo = name.startsWith(QLatin1String("geoip")) ? QStringLiteral("sing-geoip")
                                                                  : QStringLiteral("sing-geosite");
    return {kPrimaryHost + QStringLiteral("/SagerNet/") + repo + QStringLiteral("/rule-set/") + name,
            kMirrorHost + QStringLiteral("/gh/SagerNet/") + repo + QStringLiteral("@rule-set/") + name};
}

namespace {

// Returns a body only if it looks like a rule set and throws otherwise, which makes updateRuleSets
// go on to the next source.
QCoro::Task<QByteArray> download(QNetworkAccessManager *nam, QString address) {
    QNetworkRequest request{QUrl(address)};
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    NetFetchLimits limits;
    limits.response = platform::durations::ruleSetConnectTimeout() + platform::durations::ruleSetResponseTimeout();
    limits.body = platform::durations::ruleSetBodyTimeout();
    limits.maxBytes = SingboxBinary::kMaxRuleSetBytes;
    const NetFetchResult result = co_await netFetch(nam, QStringLiteral("GET"), request, QByteArray(), limits);
    if (result.status != 200)
        throw std::runtime_error(QStringLiteral("HttpException: HTTP %1, uri=%2").arg(result.status).arg(address).toStdString());
    const QByteArray &body = result.body;
    // A page delivered with status 200 would otherwise replace a working rule set. "SRS" alone is
    // refused too, since at least one byte must follow it.
    if (body.size() < 4 || !body.startsWith("SRS"))
        throw std::runtime_error("FormatException: not a sing-box rule-set (bad magic)");
    co_return body;
}

} // namespace

// Failures are collected by name in the result, so one rule set that cannot be fetched does not
// stop the other.
QCoro::Task<RuleSetUpdateResult> SingboxBinary::updateRuleSets(std::optional<int> proxyPort) {
    const QString dir = _baseDir();
    RuleSetUpdateResult result;
    // Held by the coroutine, so the manager outlives every suspended download and goes when the
    // run ends.
    auto nam = std::make_unique<QNetworkAccessManager>();
    if (proxyPort)
        nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(*proxyPort)));
    else
        nam->setProxy(QNetworkProxy::NoProxy);

    for (const char *n : kRuleSetNames) {
        const QString name = QString::fromLatin1(n);
        const QString file = dir + QStringLiteral("/") + name;
        QString lastError;
        bool done = false;
        for (const QString &address : ruleSetSources(name)) {
            try {
                const QByteArray bytes = co_await download(nam.get(), address);
                const auto current = readFile(file);
                // The same bytes are not written again, but the marker is renewed, so the date
                // shown moves forward.
                if (current && *current == bytes) {
                    result.unchanged << name;
                    markDownloaded(file);
                } else {
                    // The .asset marker is left alone here; that is what keeps
                    // _copyRuleSetsFromAssets from undoing the download.
                    platform::writeFileAtomically(file, bytes, kPublicFileMode);
                    markDownloaded(file);
                    result.updated << name;
                    appLogger().info(QStringLiteral("[SingboxBinary] updated rule-set: %1 (%2 bytes) from %3")
                                         .arg(name)
                                         .arg(bytes.size())
                                         .arg(address));
                }
                done = true;
                break;
            } catch (const std::exception &e) {
                // Failed local writes land here as well as network errors. Each failure replaces
                // the one before: after a timeout at the primary and a 404 at the mirror, the
                // result reports the 404.
                lastError = QString::fromUtf8(e.what());
                appLogger().debug(QStringLiteral("[SingboxBinary] rule-set %1 download failed from %2: %3")
                                      .arg(name, address, lastError));
            }
        }
        if (!done) {
            result.failed.insert(name, lastError);
            appLogger().warning(QStringLiteral("[SingboxBinary] rule-set %1 update failed: %2").arg(name, lastError));
        }
    }
    co_return result;
}

// The later of the marker times counts, even if only one rule set was refreshed then. Nullopt
// means that no download marker exists.
std::optional<QDateTime> SingboxBinary::ruleSetUpdatedAt() {
    std::optional<QDateTime> newest;
    for (const char *n : kRuleSetNames) {
        const QFileInfo info(downloadMarker(_baseDir() + QStringLiteral("/") + QString::fromLatin1(n)));
        if (!info.exists()) continue;
        const QDateTime t = info.lastModified().toLocalTime();
        if (!newest || t > *newest) newest = t;
    }
    return newest;
}
