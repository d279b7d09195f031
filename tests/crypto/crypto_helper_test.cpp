#include "config/config_table.h"
#include "platform/app_paths.h"
#include "services/crypto_helper.h"
#include "services/local_cache.h"
#include "support/test_env.h"

#include <QSet>

#include <string>

namespace {

const QString kTooShort = QStringLiteral("密文数据太短");
const QString kDecryptFailed = QStringLiteral("解密失败（密码错误或数据损坏）: ");

QByteArray fromHex(const char *hex) { return QByteArray::fromHex(hex); }

QString base64OfBytes(int count, char fill = '\x5a') { return QString::fromLatin1(QByteArray(count, fill).toBase64()); }

// The message of the FormatException that fn throws; fails the test when none is thrown.
template<typename Fn>
QString formatError(Fn fn) {
    try {
        fn();
    } catch (const FormatException &e) {
        return e.message();
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected exception type: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no exception thrown";
    return {};
}

const QString kTexts[] = {
    QString(),
    QStringLiteral("a"),
    QStringLiteral("exactly sixteen!"), // one full block: padding adds a second
    QStringLiteral("{\"code\":0,\"data\":{\"token\":\"abc\"}}"),
    QStringLiteral("中文 テキスト 한국어 tiếng Việt"),
    QString::fromUtf8("outside the BMP: \xF0\x9F\x9A\x80 \xF0\x9D\x84\x9E \xF0\xA0\x80\x8B"),
    QString(QChar(0xFEFF)) + QStringLiteral("leading byte-order mark"),
    QString(1000, QChar('x')),
};

} // namespace

// ---- Known answers, computed with tools other than this code -----------------------

TEST(CryptoKnownAnswers, DeriveKeyMatchesPbkdf2) {
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:correct horse'
    //   -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:10000 PBKDF2
    // (same from /usr/bin/python3 -c 'import hashlib; print(hashlib.pbkdf2_hmac("sha256",
    //   "correct horse".encode(), bytes(range(16)), 10000, 32).hex())')
    EXPECT_EQ(CryptoHelper::_deriveKey(QStringLiteral("correct horse"), fromHex("000102030405060708090a0b0c0d0e0f")),
              fromHex("e515070e0353a7db013961984b87babb9edccff4aadff4d081a0cfffc316e8bf"));

    // /usr/bin/python3 -c 'import hashlib; print(hashlib.pbkdf2_hmac("sha256",
    //   "密码🔑".encode("utf-8"), bytes.fromhex("ffeeddccbbaa99887766554433221100"), 10000, 32).hex())'
    EXPECT_EQ(CryptoHelper::_deriveKey(QString::fromUtf8("密码\xF0\x9F\x94\x91"),
                                       fromHex("ffeeddccbbaa99887766554433221100")),
              fromHex("99ca2ce8dc55fc77297eb2609563856c27add8547aa21875f18ccfc54e4d1ad8"));

    // /usr/bin/python3 -c 'import hashlib; print(hashlib.pbkdf2_hmac("sha256", b"", bytes(16), 10000, 32).hex())'
    EXPECT_EQ(CryptoHelper::_deriveKey(QString(), QByteArray(16, '\0')),
              fromHex("3514d20b275440540e0b0aeddfa7de98d770cac8b814b8b4cfcfaf04cf4a050e"));
}

TEST(CryptoKnownAnswers, LocalKeyIsSha256OfFixedTextAndCacheKey) {
    // The constants below were computed for the default fixed text.
    ASSERT_STREQ(localKeyFixedText(), "qelm-local-1");
    // printf 'qelm-local-1com.ruvane.qelm' | openssl dgst -sha256
    EXPECT_EQ(CryptoHelper::_localKey(QStringLiteral("com.ruvane.qelm")),
              fromHex("9bac273017e94e90f0b58e1f97d79ae163d602c14762df9c305cbbf32f587213"));
    // printf 'qelm-local-1other.key' | openssl dgst -sha256
    EXPECT_EQ(CryptoHelper::_localKey(QStringLiteral("other.key")),
              fromHex("d323634dcb1b7199108911f01e18246c09af20bedc8e1af3fca0d75a086da5cd"));
}

TEST(CryptoKnownAnswers, DecryptReadsTextMadeByOpensslEnc) {
    // SALT=101112131415161718191a1b1c1d1e1f; IV=202122232425262728292a2b2c2d2e2f
    // KEY=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:panel-secret
    //       -kdfopt hexsalt:$SALT -kdfopt iter:10000 PBKDF2 | tr -d ':\n' | tr A-F a-f)
    // { printf "$SALT$IV" | xxd -r -p; printf '{"code":0,"msg":"成功 ✓ 🚀"}' |
    //   openssl enc -aes-256-cbc -K $KEY -iv $IV; } | base64 -w0
    const QString data = QStringLiteral(
        "EBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi/1Qv4spSRmcUk5469dik/kMm1E/7qgvv5+q5q4nOCd8MMFz2prp9dRH/lLkU8CP28=");
    const QString expected = QString::fromUtf8("{\"code\":0,\"msg\":\"成功 ✓ \xF0\x9F\x9A\x80\"}");
    EXPECT_EQ(CryptoHelper::decrypt(data, QStringLiteral("panel-secret")), expected);
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(data, QStringLiteral("panel-secret")), expected);
    // The wrong password gives the input back.
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(data, QStringLiteral("panel-secreT")), data);
}

TEST(CryptoKnownAnswers, DecryptLocalReadsTextMadeByOpenssl) {
    // LKEY=$(printf 'qelm-local-1com.ruvane.qelm' | openssl dgst -sha256 -r | cut -c1-64)
    // IV=c0c1c2c3c4c5c6c7c8c9cacbcccdcecf
    // printf 'f1:'; { printf "$IV" | xxd -r -p; printf '{"v":1,"subscribe":{},"nodes":[]}' |
    //   openssl enc -aes-256-cbc -K $LKEY -iv $IV; } | base64 -w0
    const QString data = QStringLiteral(
        "f1:wMHCw8TFxsfIycrLzM3Oz8xNyN3XmQF87vCkHndTjh2Mos2taU3RByS2DVeocmZQkFutKqdSoNg/FYsnthhGhw==");
    EXPECT_EQ(CryptoHelper::decryptLocal(data, QStringLiteral("com.ruvane.qelm")),
              QStringLiteral("{\"v\":1,\"subscribe\":{},\"nodes\":[]}"));

    // Same key and IV, empty plain text (one block of padding only):
    // printf 'f1:'; { printf "$IV" | xxd -r -p; printf '' | openssl enc -aes-256-cbc -K $LKEY -iv $IV; } | base64 -w0
    EXPECT_EQ(CryptoHelper::decryptLocal(QStringLiteral("f1:wMHCw8TFxsfIycrLzM3Oz9dmXZtWnhcD4hEsf2/q7+s="),
                                         QStringLiteral("com.ruvane.qelm")),
              QString());

    // Another cache key cannot read it.
    EXPECT_TRUE(formatError([&] { CryptoHelper::decryptLocal(data, QStringLiteral("com.other.app")); })
                    .startsWith(kDecryptFailed));
}

TEST(CryptoKnownAnswers, DecryptLocalReadsPasswordFormatWithPackageNameAsPassword) {
    // SALT=a0a1a2a3a4a5a6a7a8a9aaabacadaeaf; IV=b0b1b2b3b4b5b6b7b8b9babbbcbdbebf
    // KEY=$(openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:com.ruvane.qelm
    //       -kdfopt hexsalt:$SALT -kdfopt iter:10000 PBKDF2 | tr -d ':\n' | tr A-F a-f)
    // { printf "$SALT$IV" | xxd -r -p; printf 'legacy route cache' |
    //   openssl enc -aes-256-cbc -K $KEY -iv $IV; } | base64 -w0
    const QString data =
        QStringLiteral("oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr+4NRaG9ta7ffh1jUGuJlNyZVwmj7KCO0QU1Ygtv21GLQ==");
    EXPECT_EQ(CryptoHelper::decryptLocal(data, QStringLiteral("com.ruvane.qelm")),
              QStringLiteral("legacy route cache"));
}

TEST(CryptoKnownAnswers, PlainTextThatIsNotUtf8IsAFailure) {
    // Right key, but the plain bytes ff fe 61 62 63 are not UTF-8:
    // printf 'f1:'; { printf "$IV" | xxd -r -p; printf '\xff\xfeabc' |
    //   openssl enc -aes-256-cbc -K $LKEY -iv $IV; } | base64 -w0   (LKEY, IV as above)
    const QString data = QStringLiteral("f1:wMHCw8TFxsfIycrLzM3Oz03BwBTlEQ42GgMzTyeFSS8=");
    const QString message = formatError([&] { CryptoHelper::decryptLocal(data, QStringLiteral("com.ruvane.qelm")); });
    EXPECT_TRUE(message.startsWith(kDecryptFailed)) << message.toStdString();
    EXPECT_GT(message.size(), kDecryptFailed.size()); // carries the underlying reason
}

// ---- Round trips and randomness ------------------------------------------------------

TEST(CryptoHelper, PasswordFormatRoundTrips) {
    for (const QString &text : kTexts) {
        const QString enc = CryptoHelper::encrypt(text, QStringLiteral("p@ss wörd"));
        EXPECT_EQ(CryptoHelper::decrypt(enc, QStringLiteral("p@ss wörd")), text);
        const QByteArray raw = QByteArray::fromBase64(enc.toLatin1());
        const qsizetype textBytes = text.toUtf8().size();
        EXPECT_EQ(raw.size(), 32 + (textBytes / 16 + 1) * 16);
        EXPECT_EQ(QString::fromLatin1(raw.toBase64()), enc); // standard Base64, no line breaks
    }
    // An empty password is still a password for this format.
    EXPECT_EQ(CryptoHelper::decrypt(CryptoHelper::encrypt(QStringLiteral("x"), QString()), QString()),
              QStringLiteral("x"));
}

TEST(CryptoHelper, LocalFormatRoundTripsAndIsMarked) {
    for (const QString &text : kTexts) {
        const QString enc = CryptoHelper::encryptLocal(text, QStringLiteral("com.ruvane.qelm"));
        EXPECT_TRUE(enc.startsWith(QStringLiteral("f1:")));
        const QByteArray raw = QByteArray::fromBase64(enc.mid(3).toLatin1());
        EXPECT_EQ(raw.size(), 16 + (text.toUtf8().size() / 16 + 1) * 16);
        EXPECT_EQ(CryptoHelper::decryptLocal(enc, QStringLiteral("com.ruvane.qelm")), text);
    }
}

TEST(CryptoHelper, EveryEncryptionDrawsFreshSaltAndIv) {
    QSet<QByteArray> salts, ivs, bodies;
    for (int i = 0; i < 5; ++i) {
        const QByteArray raw = QByteArray::fromBase64(CryptoHelper::encrypt(QStringLiteral("same"), QStringLiteral("pw")).toLatin1());
        salts.insert(raw.left(16));
        ivs.insert(raw.mid(16, 16));
        bodies.insert(raw.mid(32));
    }
    EXPECT_EQ(salts.size(), 5);
    EXPECT_EQ(ivs.size(), 5);
    EXPECT_EQ(bodies.size(), 5);

    QSet<QString> locals;
    for (int i = 0; i < 5; ++i) locals.insert(CryptoHelper::encryptLocal(QStringLiteral("same"), QStringLiteral("k")));
    EXPECT_EQ(locals.size(), 5);
}

// ---- Failures -------------------------------------------------------------------------

TEST(CryptoHelper, PasswordFormatLengthLimits) {
    struct Case {
        int bytes;
        bool tooShort;
    };
    // 33 bytes is the least accepted length; anything shorter is "too short", and a
    // ciphertext that is not a whole number of blocks fails decryption.
    for (const Case c : {Case{0, true}, Case{20, true}, Case{32, true}, Case{33, false}, Case{40, false}, Case{47, false},
                         Case{48, false}}) {
        const QString message = formatError([&] { CryptoHelper::decrypt(base64OfBytes(c.bytes), QStringLiteral("pw")); });
        if (c.tooShort) {
            EXPECT_EQ(message, kTooShort) << c.bytes;
        } else {
            EXPECT_TRUE(message.startsWith(kDecryptFailed)) << c.bytes << " " << message.toStdString();
        }
    }
}

TEST(CryptoHelper, LocalFormatLengthLimits) {
    for (int bytes : {0, 5, 16}) {
        EXPECT_EQ(formatError([&] { CryptoHelper::decryptLocal("f1:" + base64OfBytes(bytes), QStringLiteral("k")); }),
                  kTooShort)
            << bytes;
    }
    for (int bytes : {17, 24, 32}) {
        EXPECT_TRUE(formatError([&] { CryptoHelper::decryptLocal("f1:" + base64OfBytes(bytes), QStringLiteral("k")); })
                        .startsWith(kDecryptFailed))
            << bytes;
    }
}

TEST(CryptoHelper, InvalidBase64FailsBeforeTheLengthCheck) {
    for (const QString &bad : {QStringLiteral("not base64!"), QStringLiteral("ab$c"), QStringLiteral("{\"a\":1}"),
                               QStringLiteral("中文")}) {
        const QString m1 = formatError([&] { CryptoHelper::decrypt(bad, QStringLiteral("pw")); });
        EXPECT_NE(m1, kTooShort);
        EXPECT_FALSE(m1.startsWith(kDecryptFailed)) << m1.toStdString();
        const QString m2 = formatError([&] { CryptoHelper::decryptLocal("f1:" + bad, QStringLiteral("k")); });
        EXPECT_NE(m2, kTooShort);
        EXPECT_FALSE(m2.startsWith(kDecryptFailed));
    }
}

TEST(CryptoHelper, WrongPasswordOrKeyFails) {
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        const QString enc = CryptoHelper::encrypt(QStringLiteral("{\"token\":\"secret\"}"), QStringLiteral("right"));
        try {
            const QString out = CryptoHelper::decrypt(enc, QStringLiteral("wrong"));
            ADD_FAILURE() << "a wrong password passed as text: " << out.toStdString();
        } catch (const FormatException &e) {
            EXPECT_TRUE(e.message().startsWith(kDecryptFailed));
            ++failures;
        }
    }
    EXPECT_EQ(failures, 10);

    const QString local = CryptoHelper::encryptLocal(QStringLiteral("{}"), QStringLiteral("key-a"));
    EXPECT_TRUE(formatError([&] { CryptoHelper::decryptLocal(local, QStringLiteral("key-b")); }).startsWith(kDecryptFailed));
}

TEST(CryptoHelper, DecryptOrPassthroughGivesInputBackOnAnyFailure) {
    const QString plainJson = QStringLiteral("{\"status\":\"success\",\"data\":[1,2,3]}");
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(plainJson, QStringLiteral("secret")), plainJson);
    // Valid Base64 but too short, and a plain word that happens to be Base64.
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(QStringLiteral("AAAA"), QStringLiteral("secret")), QStringLiteral("AAAA"));
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(base64OfBytes(64), QStringLiteral("secret")), base64OfBytes(64));
    // No password: no attempt at all, even on text that would decrypt with an empty password.
    const QString encryptedWithEmpty = CryptoHelper::encrypt(QStringLiteral("hidden"), QString());
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(encryptedWithEmpty, QString()), encryptedWithEmpty);
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(plainJson, QString()), plainJson);
    // The right password decrypts.
    EXPECT_EQ(CryptoHelper::decryptOrPassthrough(CryptoHelper::encrypt(plainJson, QStringLiteral("secret")),
                                                 QStringLiteral("secret")),
              plainJson);
}

TEST(CryptoHelper, DecryptLocalWithoutMarkUsesCacheKeyAsPassword) {
    const QString enc = CryptoHelper::encrypt(QStringLiteral("route"), QStringLiteral("com.ruvane.qelm"));
    EXPECT_EQ(CryptoHelper::decryptLocal(enc, QStringLiteral("com.ruvane.qelm")), QStringLiteral("route"));
    EXPECT_TRUE(formatError([&] { CryptoHelper::decryptLocal(enc, QStringLiteral("other")); }).startsWith(kDecryptFailed));
}

// ---- Background worker and the cache key ---------------------------------------------

class CryptoAsyncTest : public AppTest {};

TEST_F(CryptoAsyncTest, LocalAsyncVariantsRoundTrip) {
    const QString text = QString::fromUtf8("{\"nodes\":[\"\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0 香港\"]}");
    const QString enc = runTask(CryptoHelper::encryptLocalAsync(text, QStringLiteral("com.ruvane.qelm")));
    EXPECT_TRUE(enc.startsWith(QStringLiteral("f1:")));
    EXPECT_EQ(CryptoHelper::decryptLocal(enc, QStringLiteral("com.ruvane.qelm")), text);
    EXPECT_EQ(runTask(CryptoHelper::decryptLocalAsync(enc, QStringLiteral("com.ruvane.qelm"))), text);
}

TEST_F(CryptoAsyncTest, DecryptLocalAsyncRethrowsTheWorkersFailure) {
    const QString enc = CryptoHelper::encryptLocal(QStringLiteral("x"), QStringLiteral("a"));
    try {
        runTask(CryptoHelper::decryptLocalAsync(enc, QStringLiteral("b")));
        ADD_FAILURE() << "no failure";
    } catch (const FormatException &e) {
        EXPECT_TRUE(e.message().startsWith(kDecryptFailed));
    }
    try {
        runTask(CryptoHelper::decryptLocalAsync(QStringLiteral("f1:AAAA"), QStringLiteral("a")));
        ADD_FAILURE() << "no failure";
    } catch (const FormatException &e) {
        EXPECT_EQ(e.message(), kTooShort);
    }
}

TEST_F(CryptoAsyncTest, SeveralWorkersAtOnce) {
    std::vector<QCoro::Task<QString>> tasks;
    for (int i = 0; i < 8; ++i) tasks.push_back(CryptoHelper::encryptLocalAsync(QString::number(i), QStringLiteral("k")));
    for (int i = 0; i < 8; ++i) {
        const QString enc = runTask(std::move(tasks[size_t(i)]));
        EXPECT_EQ(CryptoHelper::decryptLocal(enc, QStringLiteral("k")), QString::number(i));
    }
}

TEST_F(CryptoAsyncTest, LocalCacheKeyIsThePackageName) {
    EXPECT_EQ(runTask(localCacheKey()), platform::AppPaths::bundleId());
    EXPECT_EQ(runTask(localCacheKey()), QStringLiteral("com.ruvane.qelm"));
}
