// Every translation key named in the sources exists, with a text, in all six
// translation files, and the six files hold the same keys.
#include "platform/localization.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include <map>
#include <set>

namespace {

// translate("key" ...), TR_KEY("key"), also with the literal wrapped in QStringLiteral.
const QRegularExpression &keyRe() {
    // The word boundary keeps out mytranslate, and the bracket that must follow the name, with
    // nothing but white space between, keeps out translated. A literal is captured if it holds no
    // backslash; a key passed in a variable is not seen. The raw string needs its own delimiter
    // re, because the pattern itself holds a bracket followed by a quote. Static, so the pattern
    // is built once.
    static const QRegularExpression re(
        QStringLiteral(R"re(\b(?:translate|TR_KEY)\s*\(\s*(?:QStringLiteral\s*\(\s*|u8?)?"([^"\\]*)")re"));
    return re;
}

QSet<QString> keysIn(const QString &text) {
    QSet<QString> keys;
    auto it = keyRe().globalMatch(text);
    while (it.hasNext()) keys.insert(it.next().captured(1));
    return keys;
}

// Key -> the files that use it.
std::map<QString, std::set<QString>> keysUsedInSources() {
    std::map<QString, std::set<QString>> used;
    // The tests directory is left out, since keys made up in tests, such as app.one below, need no
    // translation.
    for (const char *top : {"app", "platform", "host"}) {
        QDirIterator it(QStringLiteral(QELM_SOURCE_DIR "/") + QLatin1String(top),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            // The path is cut to be relative to the source directory: with /src as that directory,
            // mid(5) turns /src/app/a.cpp into app/a.cpp, the 1 being for the slash.
            for (const QString &key : keysIn(QString::fromUtf8(f.readAll())))
                used[key].insert(path.mid(int(qstrlen(QELM_SOURCE_DIR)) + 1));
        }
    }
    return used;
}

QString sourceFile(const QString &locale) {
    return QStringLiteral(QELM_SOURCE_DIR "/assets/translations/") + locale + QStringLiteral(".json");
}

} // namespace

// Checks the scanner by itself: if it missed a form of the call, the coverage test below would
// pass without having looked at those keys.
TEST(TranslationCoverage, ScannerFindsLiteralKeys) {
    const QString sample = QStringLiteral(R"(
        translate("app.one"); translate( "app.two", {x});
        TR_KEY("app.three"); translate(QStringLiteral("app.four"));
        x.translate(key); translated("not.a.key"); mytranslate("not.either");)");
    EXPECT_EQ(keysIn(sample), (QSet<QString>{QStringLiteral("app.one"), QStringLiteral("app.two"),
                                             QStringLiteral("app.three"), QStringLiteral("app.four")}));
}

TEST(TranslationCoverage, EveryUsedKeyHasATextInEveryLocale) {
    const auto used = keysUsedInSources();
    // A scan that found nothing, for instance with a wrong source directory, would make the loops
    // below pass without a check.
    ASSERT_FALSE(used.empty());
    std::map<QString, QHash<QString, QString>> files;
    for (const QString &locale : platform::Localization::supportedLocales()) {
        ASSERT_TRUE(QFile::exists(sourceFile(locale))) << locale.toStdString();
        // readFile gives one flat map with dotted keys, the form in which the sources name them,
        // so the two can be compared directly.
        files[locale] = platform::Localization::readFile(sourceFile(locale));
        ASSERT_FALSE(files[locale].isEmpty()) << locale.toStdString();
    }
    for (const auto &[key, paths] : used) {
        for (const auto &[locale, texts] : files) {
            EXPECT_TRUE(texts.contains(key)) << "key \"" << key.toStdString() << "\" (used in "
                                             << paths.begin()->toStdString() << ") is missing in "
                                             << locale.toStdString() << ".json";
        }
    }
}

TEST(TranslationCoverage, AllFilesHoldTheSameKeysWithTexts) {
    const QString reference = platform::Localization::fallbackLocale();
    const auto ref = platform::Localization::readFile(sourceFile(reference));
    for (const QString &locale : platform::Localization::supportedLocales()) {
        const auto texts = platform::Localization::readFile(sourceFile(locale));
        // This loop finds blank texts and keys the reference lacks, the next one finds keys this
        // file lacks; it takes both to show equal key sets.
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            EXPECT_FALSE(it.value().trimmed().isEmpty()) << locale.toStdString() << ": " << it.key().toStdString();
            EXPECT_TRUE(ref.contains(it.key()))
                << locale.toStdString() << " has " << it.key().toStdString() << ", " << reference.toStdString()
                << " does not";
        }
        for (auto it = ref.begin(); it != ref.end(); ++it) {
            EXPECT_TRUE(texts.contains(it.key()))
                << locale.toStdString() << " lacks " << it.key().toStdString();
            // Every translation takes as many arguments as the reference.
            if (texts.contains(it.key())) {
                // Too few placeholders would drop an argument and too many would leave a visible
                // "{}", as fillArguments does. A text like "{} of {}" has to count 2 in each
                // locale. The count runs where the key exists, so that a missing key is reported
                // once.
                EXPECT_EQ(texts[it.key()].count(QStringLiteral("{}")), it.value().count(QStringLiteral("{}")))
                    << locale.toStdString() << ": " << it.key().toStdString();
            }
        }
    }
}

TEST(TranslationCoverage, FilesAreNestedObjectsOfTexts) {
    // Leaves are texts under an area object; nothing else (numbers, lists, flat keys).
    for (const QString &locale : platform::Localization::supportedLocales()) {
        QFile f(sourceFile(locale));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The last argument turns exceptions off: broken JSON gives a discarded value, which is no
        // object and so fails the next assertion.
        const auto doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << locale.toStdString();
        for (auto area = doc.begin(); area != doc.end(); ++area) {
            EXPECT_EQ(area.key().find('.'), std::string::npos) << locale.toStdString() << ": " << area.key();
            ASSERT_TRUE(area.value().is_object()) << locale.toStdString() << ": " << area.key();
            // A std::function and not auto, because the lambda calls itself through the name walk,
            // which it captures by reference.
            std::function<void(const nlohmann::json &, const std::string &)> walk = [&](const nlohmann::json &n,
                                                                                        const std::string &path) {
                for (auto it = n.begin(); it != n.end(); ++it) {
                    if (it.value().is_object()) walk(it.value(), path + "." + it.key());
                    else EXPECT_TRUE(it.value().is_string()) << locale.toStdString() << ": " << path << "." << it.key();
                }
            };
            walk(area.value(), area.key());
        }
    }
}

// English labels are in sentence case, as the other languages read: a word in capitals
// stands out beside "Plan" ("BILLING PERIOD" did). Abbreviations and the names of build
// settings (with an underscore) are words in capitals of their own.
TEST(TranslationCoverage, EnglishTextsAreInSentenceCase) {
    static const QSet<QString> abbreviations = {QStringLiteral("DNS"), QStringLiteral("VPN"),   QStringLiteral("QELM"),
                                                QStringLiteral("HTTP"), QStringLiteral("SOCKS"), QStringLiteral("LAN"),
                                                QStringLiteral("GB"),  QStringLiteral("IP"),    QStringLiteral("PWD")};
    static const QRegularExpression word(QStringLiteral(R"([A-Za-z0-9_$]+)"));
    const auto texts = platform::Localization::readFile(sourceFile(QStringLiteral("en")));
    ASSERT_FALSE(texts.isEmpty());
    for (auto it = texts.begin(); it != texts.end(); ++it) {
        auto words = word.globalMatch(it.value());
        while (words.hasNext()) {
            const QString w = words.next().captured();
            // Keeps words of two or more characters that are fully in capitals. A word equal to
            // both its upper and lower case has no letters, such as 100, and is passed over like
            // mixed case.
            if (w.contains(QLatin1Char('_')) || w.size() < 2 || w != w.toUpper() || w == w.toLower()) continue;
            QString letters = w;
            letters.remove(QRegularExpression(QStringLiteral("[0-9$]")));
            // Digits and $ are gone by now: SOCKS5 is looked up as SOCKS, and 5G leaves one letter
            // and passes. BILLING leaves seven letters, is not in the set and fails.
            EXPECT_TRUE(letters.size() < 2 || abbreviations.contains(letters))
                << it.key().toStdString() << ": \"" << it.value().toStdString() << "\"";
        }
    }
}
