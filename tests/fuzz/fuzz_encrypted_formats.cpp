// Text from outside read as the two encrypted formats (an encrypted panel answer, the
// route and offline caches): either a FormatException, or a plain text that encrypts
// and decrypts back to itself. The input as plain text also survives the round trip.
//
// The password format's key derivation is the costly step: it runs once per run, for
// one salt, and every input is read with that key, both as it is and as the body of a
// text of that salt (so that the decryption itself, not only the Base64 and the length,
// meets the input).

#include "fuzz_support.h"

#include "services/crypto_helper.h"

#include <QByteArray>
#include <QString>

namespace {

const QString kPassword = QStringLiteral("fuzz-password");
const QString kCacheKey = QStringLiteral("com.ruvane.qelm");
const QByteArray kSalt = QByteArray("fuzz-salt-16byte");

const QByteArray &passwordKey() {
    static const QByteArray key = CryptoHelper::_deriveKey(kPassword, kSalt);
    return key;
}

QString passwordRoundTrip(const QString &plain) {
    return CryptoHelper::_decryptWithKey(CryptoHelper::_encryptWithKey(plain, kSalt, passwordKey()), kSalt, passwordKey());
}

void expectRoundTrip(const QString &plain, bool local) {
    const QString again = local ? CryptoHelper::decryptLocal(CryptoHelper::encryptLocal(plain, kCacheKey), kCacheKey)
                                : passwordRoundTrip(plain);
    if (again != plain) fuzz::fail(std::string("the ") + (local ? "local" : "password") + " format does not give its plain text back");
}

void readPassword(const QString &text) {
    try {
        expectRoundTrip(CryptoHelper::_decryptWithKey(text, kSalt, passwordKey()), false);
    } catch (const FormatException &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    passwordKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString input = QString::fromUtf8(bytes);
    readPassword(input);
    readPassword(QString::fromLatin1((kSalt + bytes).toBase64()));
    // The local format; a text without its prefix is read as the password format with
    // the cache key as password, which the lines above cover with the derived key.
    const QString local = input.startsWith(QLatin1String("f1:")) ? input : QStringLiteral("f1:") + input;
    try {
        expectRoundTrip(CryptoHelper::decryptLocal(local, kCacheKey), true);
    } catch (const FormatException &) {
    }
    try {
        expectRoundTrip(CryptoHelper::decryptLocal(QStringLiteral("f1:") + QString::fromLatin1(bytes.toBase64()), kCacheKey),
                        true);
    } catch (const FormatException &) {
    }
    expectRoundTrip(input, false);
    expectRoundTrip(input, true);
    return 0;
}
