// Text from outside read as the two encrypted formats (an encrypted panel answer, the
// route and offline caches): either a FormatException, or a plain text that encrypts
// and decrypts back to itself. The input as plain text also survives the round trip.

#include "fuzz_support.h"

#include "services/crypto_helper.h"

#include <QString>

namespace {

const QString kPassword = QStringLiteral("fuzz-password");
const QString kCacheKey = QStringLiteral("com.ruvane.qelm");

void expectRoundTrip(const QString &plain, const char *format) {
    const bool local = QString::fromLatin1(format) == QLatin1String("local");
    const QString again = local ? CryptoHelper::decryptLocal(CryptoHelper::encryptLocal(plain, kCacheKey), kCacheKey)
                                : CryptoHelper::decrypt(CryptoHelper::encrypt(plain, kPassword), kPassword);
    if (again != plain) fuzz::fail(std::string("the ") + format + " format does not give its plain text back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString input = QString::fromStdString(fuzz::text(data, size));
    try {
        expectRoundTrip(CryptoHelper::decrypt(input, kPassword), "password");
    } catch (const FormatException &) {
    }
    try {
        expectRoundTrip(CryptoHelper::decryptLocal(input, kCacheKey), "local");
    } catch (const FormatException &) {
    }
    const QString passthrough = CryptoHelper::decryptOrPassthrough(input, kPassword);
    if (passthrough != input) expectRoundTrip(passthrough, "password");
    expectRoundTrip(input, "password");
    expectRoundTrip(input, "local");
    return 0;
}
