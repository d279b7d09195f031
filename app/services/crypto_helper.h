#pragma once
// The two encrypted text formats.
//
// Password format: Base64 of salt(16) | IV(16) | AES-256-CBC ciphertext, key by
// PBKDF2-HMAC-SHA256 (10000 iterations) of the password. Local format: "f1:" + Base64
// of IV(16) | ciphertext, key by SHA-256 of a fixed text followed by the cache key.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

// A text that cannot be decrypted (bad Base64, too short, wrong key, damaged data).
class FormatException : public std::runtime_error {
public:
    explicit FormatException(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class CryptoHelper {
public:
    static QString encrypt(const QString &plainText, const QString &password);
    // Throws FormatException.
    static QString decrypt(const QString &data, const QString &password);
    // The plain text, or `data` unchanged when the password is empty or decryption fails.
    static QString decryptOrPassthrough(const QString &data, const QString &password);

    static QString encryptLocal(const QString &plainText, const QString &cacheKey);
    // Reads the local format, or the password format with the cache key as password.
    // Throws FormatException.
    static QString decryptLocal(const QString &data, const QString &cacheKey);

    // The same on a short-lived background worker.
    static QCoro::Task<QString> encryptLocalAsync(QString plainText, QString cacheKey);
    static QCoro::Task<QString> decryptLocalAsync(QString data, QString cacheKey);

    static QByteArray _deriveKey(const QString &password, const QByteArray &salt);
    // The password format with its key already derived for `salt` (the derivation is the
    // costly step): for callers that handle many texts of one salt. A text with another
    // salt fails as one with a wrong password does.
    static QString _encryptWithKey(const QString &plainText, const QByteArray &salt, const QByteArray &key);
    static QString _decryptWithKey(const QString &data, const QByteArray &salt, const QByteArray &key);
    static QByteArray _localKey(const QString &cacheKey);
};
