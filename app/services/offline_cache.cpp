/*
 * Keeps an encrypted copy of the last subscription and node list on disk and reads it back. A save
 * builds the plain JSON and compares its hash with the stored one; only changed content is
 * encrypted and written, after which the hash and the time are stored. load goes the other way,
 * from file to key to plain text to checked records. Saves and clears wait for each other in the
 * queue, but load does not enter it. Errors inside these steps end as log warnings.
 */
#include "services/offline_cache.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/json_parse.h"
#include "preference_keys.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/local_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using nlohmann::json;

namespace {

const QString kFileName = QStringLiteral("offline_cache.json");

// Saves and clears share one queue, so file writes never mix and a clear that was
// asked for after a save is not undone by it.
platform::SerialQueue &queue() {
    static platform::SerialQueue q;
    return q;
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<void> saveNow(nlohmann::ordered_json nodeArray, json subscribe) {
    // Leaves before anything is touched, so the earlier file, hash and time all stay as they are.
    if (!nodeArray.is_array() || nodeArray.empty()) co_return;
    try {
        // Keys in the order "v", "subscribe", "nodes".
        const std::string plain =
            "{\"v\":1,\"subscribe\":" + subscribe.dump() + ",\"nodes\":" + nodeArray.dump() + "}";
        const QByteArray plainBytes = QByteArray::fromStdString(plain);
        // The digest covers the plain text, so unchanged content is recognised before any
        // encryption is done.
        const QString digest = sha256Hex(plainBytes);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString path = OfflineCache::_file();

        // Same content as last time: only the saved time moves forward. The file must also exist,
        // because a matching hash alone would skip the write after the file had been deleted.
        if (prefs::offlineCacheHash.read() == digest && QFileInfo::exists(path)) {
            prefs::offlineCacheSavedAt.set(now);
            co_return;
        }

        const QString key = co_await OfflineCache::_key();
        const QString plainText = QString::fromUtf8(plainBytes);
        const QString encrypted = co_await CryptoHelper::encryptLocalAsync(plainText, key);
        // Comes before the hash is stored: if the write throws, the new digest is not recorded for
        // content that did not reach the disk.
        platform::writePrivateFile(path, encrypted.toUtf8());
        // The hash names what the file now holds.
        if (!prefs::offlineCacheHash.set(digest)) {
            // An old hash must not vouch for the new file; without one the next save rewrites.
            prefs::offlineCacheHash.remove();
            // Caught below and logged. The new file stays in place, but its saved time is not
            // updated.
            throw std::runtime_error("cannot store " + std::string(prefs::offlineCacheHash.name));
        }
        if (!prefs::offlineCacheSavedAt.set(now)) {
            throw std::runtime_error("cannot store " + std::string(prefs::offlineCacheSavedAt.name));
        }
        appLogger().debug(QStringLiteral("[OfflineCache] saved %1 nodes").arg(nodeArray.size()));
    } catch (...) {
        appLogger().warning(QStringLiteral("[OfflineCache] save failed: ") +
                            platform::describeException(std::current_exception()));
    }
}

QCoro::Task<void> clearNow() {
    try {
        const auto removeKey = [](const auto &key) {
            // Throwing skips the remaining steps, so a preference that cannot be removed also
            // leaves the file in place.
            if (!key.remove()) throw std::runtime_error(std::string("cannot remove ") + key.name);
        };
        // The hash goes first: if a later step fails and the file survives, no hash matches it and
        // the next save writes it anew.
        removeKey(prefs::offlineCacheHash);
        removeKey(prefs::offlineCacheSavedAt);
        const QString path = OfflineCache::_file();
        // The result is ignored, since this file is usually absent.
        QFile::remove(path + QStringLiteral(".tmp"));
        // A missing file counts as cleared; only a file that exists and cannot be removed is an
        // error.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw std::runtime_error("cannot delete " + path.toStdString());
        }
    } catch (...) {
        appLogger().warning(QStringLiteral("[OfflineCache] clear failed: ") +
                            platform::describeException(std::current_exception()));
    }
    // The only coroutine keyword in this function. Without it the body would be an ordinary
    // function that returns no task.
    co_return;
}

} // namespace

QString OfflineCache::_file() {
    const QString dir = platform::AppPaths::supportDirectory();
    QDir().mkpath(dir);
    return dir + QStringLiteral("/") + kFileName;
}

QCoro::Task<QString> OfflineCache::_key() {
    QString key = co_await localCacheKey();
    co_return key;
}

QCoro::Task<void> OfflineCache::save(nlohmann::ordered_json nodes, json subscribe) {
    // Run once by the queue: the lists move on into the save.
    std::function<QCoro::Task<void>()> job = [nodes = std::move(nodes), subscribe = std::move(subscribe)]() mutable {
        return saveNow(std::move(nodes), std::move(subscribe));
    };
    // The caller resumes once its own job has run, not merely when it has been queued.
    co_await queue().enqueue<void>(std::move(job));
}

QCoro::Task<void> OfflineCache::clear() {
    std::function<QCoro::Task<void>()> job = [] { return clearNow(); };
    co_await queue().enqueue<void>(std::move(job));
}

QCoro::Task<std::optional<OfflineSnapshot>> OfflineCache::load() {
    std::optional<OfflineSnapshot> none;
    try {
        const QString path = _file();
        if (!QFileInfo::exists(path)) co_return none;

        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        }
        const QString data = QString::fromUtf8(file.readAll());
        file.close();

        const QString key = co_await _key();
        const QString plain = co_await CryptoHelper::decryptLocalAsync(data, key);
        // Read in the records' own form; files written with sorted keys read the same.
        nlohmann::ordered_json doc = platform::parseJsonOrThrow<nlohmann::ordered_json>(plain.toStdString());
        // A document of the wrong shape gives no snapshot and no warning, unlike a read,
        // decryption or parse failure, which throws and is logged below.
        if (!doc.is_object()) co_return none;
        const auto subscribe = doc.find("subscribe");
        const auto nodes = doc.find("nodes");
        if (subscribe == doc.end() || !subscribe->is_object() || nodes == doc.end() || !nodes->is_array()) {
            co_return none;
        }

        OfflineSnapshot snapshot;
        // Converting to plain json sorts the members by key; only the node records keep their
        // order from the file.
        snapshot.subscribe = json(*subscribe);
        // References to the underlying arrays let the records be moved across one by one instead
        // of copied.
        auto &records = nodes->get_ref<nlohmann::ordered_json::array_t &>();
        auto &kept = snapshot.nodes.get_ref<nlohmann::ordered_json::array_t &>();
        kept.reserve(records.size());
        for (auto &n : records) {
            // Entries that are not objects are dropped and the rest keep their order: [{a}, 5,
            // {b}] leaves {a}, {b}.
            if (n.is_object()) kept.push_back(std::move(n));
        }

        // Tells a time that was never stored, where the file's modification time serves, from one
        // that is stored but unreadable, which fails the whole load.
        if (prefs::offlineCacheSavedAt.exists()) {
            const auto ms = prefs::offlineCacheSavedAt.read();
            if (!ms) throw std::runtime_error(std::string("stored ") + prefs::offlineCacheSavedAt.name + " is not an integer");
            snapshot.savedAt = QDateTime::fromMSecsSinceEpoch(*ms);
        } else {
            snapshot.savedAt = QFileInfo(path).lastModified();
        }
        // A number of milliseconds beyond what QDateTime can hold gives an invalid value, so it is
        // caught before the snapshot goes out.
        if (!snapshot.savedAt.isValid()) throw std::runtime_error(std::string("stored ") + prefs::offlineCacheSavedAt.name + " is out of range");
        co_return snapshot;
    } catch (...) {
        appLogger().warning(QStringLiteral("[OfflineCache] load failed: ") +
                            platform::describeException(std::current_exception()));
    }
    co_return none;
}

QString OfflineCache::formatTime(const QDateTime &time) {
    const QDate d = time.date();
    const QTime t = time.time();
    // Pads with a leading zero to two digits: 7 gives "07" and 12 stays "12".
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QString::number(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day()) +
           QLatin1Char(' ') + two(t.hour()) + QLatin1Char(':') + two(t.minute());
}
