#pragma once
// The files the core needs in the application-support directory: the core executable
// imported from the assets with its architecture marker, the two rule sets with their
// size markers, and the configuration path. Static operations only; the files are the
// only state.

#include "services/singbox/singbox_errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// The outcome of one rule-set download run.
struct RuleSetUpdateResult {
    QStringList updated;
    QStringList unchanged;
    QMap<QString, QString> failed;
    bool allFailed() const { return updated.isEmpty() && unchanged.isEmpty() && !failed.isEmpty(); }
};

class SingboxBinary {
public:
    static constexpr const char *kArchAssetKey = "assets/singbox/sing-box-amd64";
    static constexpr const char *kGenericAssetKey = "assets/singbox/sing-box";
    static constexpr const char *kArchMarker = "amd64";
    // The largest rule-set file a download may deliver.
    static constexpr qint64 kMaxRuleSetBytes = 32 * 1024 * 1024;

    // Copies the shipped rule sets, then imports the core when it is missing or stale
    // (always with `force`). True when it imported the core.
    static QCoro::Task<bool> ensureBinaryFromAssetsIfMissing(bool force = false);
    static QString resolveRunnableBinaryPath();
    static QString configPath();
    // Downloads newer rule sets (through 127.0.0.1:<port> when a port is given).
    static QCoro::Task<RuleSetUpdateResult> updateRuleSets(std::optional<int> proxyPort = std::nullopt);
    static std::optional<QDateTime> ruleSetUpdatedAt();

    // The primary and mirror addresses of a rule set, in order.
    static QStringList ruleSetSources(const QString &name);
    // Tests point the downloads at a local server: every source becomes
    // <base>/<primary|mirror>/<name>. Empty: the real sources.
    static void setRuleSetSourceBaseForTesting(const QString &base);

    // Private steps, open for tests.
    static QString _baseDir();
    static QString _binaryPath();
    static bool _isBinaryReady();
    static std::optional<qint64> _assetBinarySize();
    static std::optional<QByteArray> _tryLoadAssetBytes(const QString &key);
    static std::optional<QByteArray> _tryLoadAssetBytesWithLocalFallback(const QString &key);
    static std::optional<QByteArray> _tryLoadArchOrFallback();
    static QStringList _buildLocalAssetCandidates(const QString &key);
    static void _atomicWriteBinary(const QString &path, const QByteArray &bytes);
    static void _copyRuleSetsFromAssets();
    static QString _archAssetName();
    // Where an asset key lives in the installed asset directory.
    static QString _assetBundlePath(const QString &key);
};
