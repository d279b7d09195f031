/*
 * Encrypts text with AES-256-CBC and returns it as Base64, in two formats. The password format
 * holds salt, IV and cipher text, with a key stretched from the password; the local format starts
 * with a prefix, holds IV and cipher text, and takes its key from one hash over a fixed text and
 * the cache key. Decryption decodes the Base64, checks the length, cuts the parts out by position,
 * then runs the cipher and a strict UTF-8 check. Bad input and failed decryption surface as
 * FormatException, while encryption lets the underlying runtime errors through.
 */
#include "services/crypto_helper.h"

#include "config/config_table.h"
#include "platform/on_worker.h"

#include <QStringDecoder>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <exception>
#include <memory>

FormatException::FormatException(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

// These sizes and the iteration count are not written into the encrypted text, so changing one
// makes text that is already stored undecryptable.
constexpr int kSaltLength = 16;
constexpr int kIvLength = 16;
constexpr int kKeyLength = 32;
constexpr int kIterations = 10000;
// The colon is outside the Base64 alphabet, so valid text of the password format can never begin
// with this prefix.
constexpr const char *kLocalPrefix = "f1:";

const QString kTooShort = QStringLiteral("密文数据太短");
const QString kDecryptFailed = QStringLiteral("解密失败（密码错误或数据损坏）: ");

// A failure inside the cipher steps; its text becomes the tail of the decryption
// failure message.
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reason of the most recent OpenSSL failure, or `fallback`; the error queue is
// emptied so that it does not leak into a later call on this thread.
std::string takeOpenSslError(const char *fallback) {
    // ERR_get_error removes the earliest queued entry; the clear then discards the rest.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    // OpenSSL returns null for a code that has no registered reason text.
    const char *reason = ERR_reason_error_string(code);
    return reason ? std::string(reason) : std::string(fallback);
}

QByteArray randomBytes(int n) {
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1) {
        throw std::runtime_error("random source failed: " + takeOpenSslError("RAND_bytes"));
    }
    return out;
}

// Lets unique_ptr free the context on every path, including the throws in the cipher steps.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// AES-256-CBC with PKCS7 padding, in either direction.
QByteArray aesCbc(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CipherError(takeOpenSslError("cannot create cipher context"));
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) {
        throw CipherError(takeOpenSslError("cipher initialisation failed"));
    }
    // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes become 16, and 16 become
    // 32.
    QByteArray out(input.size() + 16, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1) {
        throw CipherError(takeOpenSslError("cipher update failed"));
    }
    int last = 0;
    // When decrypting, this step checks the padding, so a wrong key usually fails here; one that
    // passes by chance is left to the UTF-8 check.
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1) {
        throw CipherError(takeOpenSslError("bad decrypt"));
    }
    // Cuts the buffer to the bytes really produced. Decrypting 32 bytes that hold a 16-byte text
    // leaves 16.
    out.resize(written + last);
    return out;
}

// Standard Base64 with "+" and "/"; any other character is an error.
QByteArray decodeBase64(const QString &text) {
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding |
                                                                      QByteArray::AbortOnBase64DecodingErrors);
    // The check reads the original text because toLatin1 does not preserve characters outside
    // Latin-1.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            ascii = false;
            break;
        }
    }
    if (!ascii || result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        throw FormatException(QStringLiteral("Invalid Base64 text"));
    }
    return *result;
}

// Strict UTF-8: a malformed sequence means the key or the data is wrong, so it is a
// failure rather than replacement characters. A leading byte-order mark is kept.
QString decodeUtf8(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw CipherError("plain text is not valid UTF-8");
    return text;
}

// Decrypts and decodes; every failure is reported with the decryption failure message.
QString decryptWith(const QByteArray &key, const QByteArray &iv, const QByteArray &cipherText) {
    try {
        return decodeUtf8(aesCbc(false, key, iv, cipherText));
    } catch (const std::exception &e) {
        throw FormatException(kDecryptFailed + QString::fromUtf8(e.what()));
    }
}

QByteArray bytesOf(const QString &text) { return text.toUtf8(); }

// A text of the password format, taken apart.
struct PasswordText {
    QByteArray salt;
    QByteArray iv;
    QByteArray cipherText;
};

// The shortest accepted input is 33 bytes. Of 48 bytes, 0 to 15 are the salt, 16 to 31 the IV and
// 32 to 47 the cipher text. A cipher part that is not a multiple of 16 passes here and fails in
// the cipher.
PasswordText passwordTextOf(const QString &data) {
    const QByteArray raw = decodeBase64(data);
    if (raw.size() < kSaltLength + kIvLength + 1) throw FormatException(kTooShort);
    return {raw.left(kSaltLength), raw.mid(kSaltLength, kIvLength), raw.mid(kSaltLength + kIvLength)};
}

} // namespace

// PBKDF2 with HMAC-SHA256. The same password and salt give the same key, which is how decryption
// rebuilds it from the salt stored in the text.
QByteArray CryptoHelper::_deriveKey(const QString &password, const QByteArray &salt) {
    const QByteArray pass = bytesOf(password);
    QByteArray key(kKeyLength, '\0');
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), kIterations, EVP_sha256(), kKeyLength,
                          reinterpret_cast<unsigned char *>(key.data())) != 1) {
        throw CipherError(takeOpenSslError("key derivation failed"));
    }
    return key;
}

// A SHA-256 digest is 32 bytes, exactly the AES-256 key size, so it serves as the key directly.
// The key depends only on the fixed text and the cache key; the random IV makes repeated
// encryptions differ.
QByteArray CryptoHelper::_localKey(const QString &cacheKey) {
    QByteArray material(localKeyFixedText());
    material += bytesOf(cacheKey);
    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    if (!EVP_Digest(material.constData(), size_t(material.size()), reinterpret_cast<unsigned char *>(digest.data()),
                    nullptr, EVP_sha256(), nullptr)) {
        throw CipherError(takeOpenSslError("digest failed"));
    }
    return digest;
}

QString CryptoHelper::encrypt(const QString &plainText, const QString &password) {
    const QByteArray salt = randomBytes(kSaltLength);
    return _encryptWithKey(plainText, salt, _deriveKey(password, salt));
}

QString CryptoHelper::decrypt(const QString &data, const QString &password) {
    const PasswordText text = passwordTextOf(data);
    QByteArray key;
    // Only the derivation needs wrapping: the parsing above and decryptWith below already report
    // FormatException.
    try {
        key = _deriveKey(password, text.salt);
    } catch (const std::exception &e) {
        throw FormatException(kDecryptFailed + QString::fromUtf8(e.what()));
    }
    return decryptWith(key, text.iv, text.cipherText);
}

// The salt is only stored in front of the result, so the caller must pass the one the key was
// derived from.
QString CryptoHelper::_encryptWithKey(const QString &plainText, const QByteArray &salt, const QByteArray &key) {
    const QByteArray iv = randomBytes(kIvLength);
    const QByteArray cipherText = aesCbc(true, key, iv, bytesOf(plainText));
    return QString::fromLatin1((salt + iv + cipherText).toBase64());
}

QString CryptoHelper::_decryptWithKey(const QString &data, const QByteArray &salt, const QByteArray &key) {
    const PasswordText text = passwordTextOf(data);
    // The key belongs to one salt, so text carrying another is refused before the cipher runs.
    if (text.salt != salt) throw FormatException(kDecryptFailed + QStringLiteral("another salt"));
    return decryptWith(key, text.iv, text.cipherText);
}

// Any failure, malformed Base64 included, returns the input unchanged, so the result alone does
// not tell whether decryption took place. An empty password skips the attempt.
QString CryptoHelper::decryptOrPassthrough(const QString &data, const QString &password) {
    if (password.isEmpty()) return data;
    try {
        return decrypt(data, password);
    } catch (...) {
        return data;
    }
}

QString CryptoHelper::encryptLocal(const QString &plainText, const QString &cacheKey) {
    const QByteArray iv = randomBytes(kIvLength);
    const QByteArray key = _localKey(cacheKey);
    const QByteArray cipherText = aesCbc(true, key, iv, bytesOf(plainText));
    return QString::fromLatin1(kLocalPrefix) + QString::fromLatin1((iv + cipherText).toBase64());
}

QString CryptoHelper::decryptLocal(const QString &data, const QString &cacheKey) {
    // Text without the prefix is taken as the password format, with the cache key as its password.
    if (!data.startsWith(QLatin1String(kLocalPrefix))) return decrypt(data, cacheKey);
    const QByteArray raw = decodeBase64(data.mid(int(std::strlen(kLocalPrefix))));
    // With no salt in this format, the minimum is 17 bytes: the IV and at least one byte of cipher
    // text.
    if (raw.size() < kIvLength + 1) throw FormatException(kTooShort);
    QByteArray key;
    try {
        key = _localKey(cacheKey);
    } catch (const std::exception &e) {
        throw FormatException(kDecryptFailed + QString::fromUtf8(e.what()));
    }
    return decryptWith(key, raw.left(kIvLength), raw.mid(kIvLength));
}

// The texts are taken by value and copied into the job, so the work does not depend on the
// caller's strings staying alive.
QCoro::Task<QString> CryptoHelper::encryptLocalAsync(QString plainText, QString cacheKey) {
    auto job = [plainText, cacheKey] { return CryptoHelper::encryptLocal(plainText, cacheKey); };
    QString result = co_await platform::onWorker(std::move(job));
    co_return result;
}

QCoro::Task<QString> CryptoHelper::decryptLocalAsync(QString data, QString cacheKey) {
    auto job = [data, cacheKey] { return CryptoHelper::decryptLocal(data, cacheKey); };
    QString result = co_await platform::onWorker(std::move(job));
    co_return result;
}
