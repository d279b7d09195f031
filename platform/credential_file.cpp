// The credential store's fallback where no secret service exists: one JSON object of
// secrets, obscured by the application's local format, in a file only the user can read
// or write.

#include "platform/credential_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

SecretResult outcome(SecretStatus status, QString detail = {}) {
    SecretResult r;
    r.status = status;
    r.detail = std::move(detail);
    return r;
}

// Writes `data` to `path` through a temporary file created with mode 0600, then puts it
// in place; the secrets are never readable by others, not even for a moment.
bool writePrivate(const QString &path, const QByteArray &data, QString *error) {
    // The temporary file lies beside the target and so on the same file system, which rename()
    // needs to replace the target in one step.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    ::unlink(temp.constData());
    // O_EXCL refuses a name that exists, symbolic links included, so the descriptor belongs to a
    // file created here. A temporary file left by an interrupted run was unlinked just before.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // The umask can take bits away from the mode given to open(); this sets exactly 0600.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    qint64 written = 0;
    // write() may take only part of the data: of 100 bytes it may take 60, and the next round
    // offers the other 40. An interrupted call is repeated, any other error ends the loop.
    while (ok && written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += n;
    }
    // The data must be on disk before the rename, or a system crash could leave the real name
    // pointing at an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) *error = QString::fromLocal8Bit(strerror(errno));
    ::close(fd);
    // Until this succeeds the old file is untouched, so a failure at any earlier step keeps the
    // secrets stored before.
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        ok = false;
    }
    if (!ok) ::unlink(temp.constData());
    return ok;
}

} // namespace

CredentialFile::CredentialFile(QString path, CredentialFileSupport support)
    : m_path(std::move(path)), m_support(std::move(support)) {}

std::optional<QHash<QString, QString>> CredentialFile::load(QString *error) const {
    QHash<QString, QString> items;
    QFile file(m_path);
    // No file means no secrets yet, which is not an error: the first write() starts from this
    // empty set.
    if (!file.exists()) return items;
    if (!m_support.decrypt) {
        *error = QStringLiteral("no decryption for the credential file");
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    QString plain;
    try {
        // Failures from here on give nullopt, not an empty set. write() and remove() save back
        // what load() returned, so an empty set would replace all stored secrets.
        plain = m_support.decrypt(QString::fromUtf8(file.readAll()));
    } catch (const std::exception &e) {
        *error = QStringLiteral("the credential file cannot be decrypted: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(plain.toUtf8());
    if (!doc.isObject()) {
        *error = QStringLiteral("the credential file holds no object");
        return std::nullopt;
    }
    const QJsonObject object = doc.object();
    // Values that are not strings are left out, and the next save(), which writes the whole set,
    // drops them from the file too.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) items.insert(it.key(), it.value().toString());
    return items;
}

SecretResult CredentialFile::save(const QHash<QString, QString> &items) {
    // The last secret's removal deletes the file instead of storing an empty object. load() reads
    // a missing file as an empty set, so both mean the same, and no encryption is needed here.
    if (items.isEmpty()) {
        if (QFile::exists(m_path) && !QFile::remove(m_path))
            return outcome(SecretStatus::failed, QStringLiteral("the credential file cannot be removed"));
        return outcome(SecretStatus::ok);
    }
    if (!m_support.encrypt) return outcome(SecretStatus::failed, QStringLiteral("no encryption for the credential file"));
    QJsonObject object;
    for (auto it = items.begin(); it != items.end(); ++it) object.insert(it.key(), it.value());
    // The whole object is encrypted as one text, so changing a single key rewrites all of the
    // file.
    const QString sealed = m_support.encrypt(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    QString error;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()) || !writePrivate(m_path, sealed.toUtf8(), &error))
        return outcome(SecretStatus::failed, QStringLiteral("the credential file cannot be written: ") + error);
    return outcome(SecretStatus::ok);
}

SecretResult CredentialFile::read(const QString &key) const {
    QString error;
    const auto items = load(&error);
    if (!items) return outcome(SecretStatus::failed, error);
    // Asked by contains(), so a secret stored as empty text is found and not taken for a missing
    // one.
    if (!items->contains(key)) return outcome(SecretStatus::notFound);
    SecretResult r = outcome(SecretStatus::ok);
    r.value = items->value(key);
    return r;
}

SecretResult CredentialFile::write(const QString &key, const QString &value) {
    QString error;
    // The present set is loaded first because save() replaces the file: saving the new pair alone
    // would lose the other keys.
    auto items = load(&error);
    if (!items) return outcome(SecretStatus::failed, error);
    items->insert(key, value);
    return save(*items);
}

SecretResult CredentialFile::remove(const QString &key) {
    // Answered before load(), so removing from a store that has no file succeeds as notFound even
    // where no decryption is set.
    if (!QFile::exists(m_path)) return outcome(SecretStatus::notFound);
    QString error;
    auto items = load(&error);
    if (!items) return outcome(SecretStatus::failed, error);
    // An unknown key returns before save(), leaving the file unwritten.
    if (!items->remove(key)) return outcome(SecretStatus::notFound);
    return save(*items);
}

} // namespace platform
