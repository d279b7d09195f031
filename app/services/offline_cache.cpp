#include "services/offline_cache.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/json_parse.h"
#include "platform/preferences.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/local_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
using platform::Preferences;

namespace {

const QString kFileName = QStringLiteral("offline_cache.json");

// Saves and clears share one queue, so file writes never mix and a clear that was
// asked for after a save is not undone by it.
platform::SerialQueue &queue() {
    static platform::SerialQueue q;
    return q;
}

std::runtime_error systemError(const char *what, const QString &path) {
    return std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
}

// Writes `bytes` to a sibling ".tmp" file readable by the owner only, flushes it to
// disk and renames it over `path`: readers see the old file or the new one, whole.
void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    const QString tmp = path + QStringLiteral(".tmp");
    const QByteArray tmpName = QFile::encodeName(tmp);
    int fd = ::open(tmpName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw systemError("cannot create", tmp);
    auto fail = [&](const char *what) {
        const auto error = systemError(what, tmp);
        ::close(fd);
        ::unlink(tmpName.constData());
        return error;
    };
    if (::fchmod(fd, 0600) != 0) throw fail("cannot restrict");
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("cannot write");
        }
        done += n;
    }
    if (::fsync(fd) != 0) throw fail("cannot flush");
    if (::close(fd) != 0) {
        const auto error = systemError("cannot close", tmp);
        ::unlink(tmpName.constData());
        throw error;
    }
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
        const auto error = systemError("cannot replace", path);
        ::unlink(tmpName.constData());
        throw error;
    }
    const QByteArray dirName = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<void> saveNow(std::vector<json> nodes, json subscribe) {
    if (nodes.empty()) co_return;
    try {
        // Keys in the order "v", "subscribe", "nodes".
        json nodeArray = json::array();
        for (auto &n : nodes) nodeArray.push_back(std::move(n));
        const std::string plain =
            "{\"v\":1,\"subscribe\":" + subscribe.dump() + ",\"nodes\":" + nodeArray.dump() + "}";
        const QByteArray plainBytes = QByteArray::fromStdString(plain);
        const QString digest = sha256Hex(plainBytes);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString path = OfflineCache::_file();

        if (Preferences::getString(QString::fromLatin1(OfflineCache::kHashKey)) == digest && QFileInfo::exists(path)) {
            Preferences::setInt(QString::fromLatin1(OfflineCache::kSavedAtKey), now);
            co_return;
        }

        const QString key = co_await OfflineCache::_key();
        const QString plainText = QString::fromUtf8(plainBytes);
        const QString encrypted = co_await CryptoHelper::encryptLocalAsync(plainText, key);
        writeFileAtomically(path, encrypted.toUtf8());
        // The hash names what the file now holds.
        if (!Preferences::setString(QString::fromLatin1(OfflineCache::kHashKey), digest)) {
            // An old hash must not vouch for the new file; without one the next save rewrites.
            Preferences::remove(QString::fromLatin1(OfflineCache::kHashKey));
            throw std::runtime_error("cannot store " + std::string(OfflineCache::kHashKey));
        }
        if (!Preferences::setInt(QString::fromLatin1(OfflineCache::kSavedAtKey), now)) {
            throw std::runtime_error("cannot store " + std::string(OfflineCache::kSavedAtKey));
        }
        appLogger().debug(QStringLiteral("[OfflineCache] saved %1 nodes").arg(nodeArray.size()));
    } catch (...) {
        appLogger().warning(QStringLiteral("[OfflineCache] save failed: ") +
                            platform::describeException(std::current_exception()));
    }
}

QCoro::Task<void> clearNow() {
    try {
        for (const char *k : {OfflineCache::kHashKey, OfflineCache::kSavedAtKey}) {
            if (!Preferences::remove(QString::fromLatin1(k))) throw std::runtime_error("cannot remove " + std::string(k));
        }
        const QString path = OfflineCache::_file();
        QFile::remove(path + QStringLiteral(".tmp"));
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw std::runtime_error("cannot delete " + path.toStdString());
        }
    } catch (...) {
        appLogger().warning(QStringLiteral("[OfflineCache] clear failed: ") +
                            platform::describeException(std::current_exception()));
    }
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

QCoro::Task<void> OfflineCache::save(std::vector<json> nodes, json subscribe) {
    std::function<QCoro::Task<void>()> job = [nodes = std::move(nodes), subscribe = std::move(subscribe)]() {
        return saveNow(nodes, subscribe);
    };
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
        const json doc = platform::parseJsonOrThrow(plain.toStdString());
        if (!doc.is_object()) co_return none;
        const auto subscribe = doc.find("subscribe");
        const auto nodes = doc.find("nodes");
        if (subscribe == doc.end() || !subscribe->is_object() || nodes == doc.end() || !nodes->is_array()) {
            co_return none;
        }

        OfflineSnapshot snapshot;
        snapshot.subscribe = *subscribe;
        for (const auto &n : *nodes) {
            if (n.is_object()) snapshot.nodes.push_back(n);
        }

        const QString savedAtKey = QString::fromLatin1(kSavedAtKey);
        if (Preferences::containsKey(savedAtKey)) {
            const auto ms = Preferences::getInt(savedAtKey);
            if (!ms) throw std::runtime_error(std::string("stored ") + kSavedAtKey + " is not an integer");
            snapshot.savedAt = QDateTime::fromMSecsSinceEpoch(*ms);
        } else {
            snapshot.savedAt = QFileInfo(path).lastModified();
        }
        if (!snapshot.savedAt.isValid()) throw std::runtime_error(std::string("stored ") + kSavedAtKey + " is out of range");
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
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QString::number(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day()) +
           QLatin1Char(' ') + two(t.hour()) + QLatin1Char(':') + two(t.minute());
}
