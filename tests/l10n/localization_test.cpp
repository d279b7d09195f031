// Loading translation files, filling arguments, missing keys, choosing, switching and
// remembering the locale.
#include "platform/app_paths.h"
#include "platform/localization.h"
#include "platform/preferences.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <vector>

using platform::Localization;

namespace {

// Runs each test against four small translation files in a directory of its own. Localization is
// one instance for the whole process, so it is reset on both sides of a test, and the files have
// to be in place before anything makes it load a locale.
class LocalizationTest : public AppTest {
protected:
    void SetUp() override {
        QDir().mkpath(env.path() + QStringLiteral("/assets/translations"));
        platform::AppPaths::setAssetsDirectoryForTesting(env.path() + QStringLiteral("/assets"));
        write(QStringLiteral("zh_CN"), R"({"app": {"hello": "你好，{}", "only_fallback": "仅简体"},
                                            "test": {"deep": {"key": "深"}}})");
        // The English file mixes the shapes a lookup meets: nested objects, a flat key with a dot
        // in its name, and a number, which is no text.
        write(QStringLiteral("en"), R"({"app": {"hello": "Hello, {}", "pair": "{} of {}"},
                                        "test.flat": "flat key", "test": {"deep": {"key": "deep"}, "n": 5}})");
        write(QStringLiteral("ja"), R"({"app": {"hello": "こんにちは、{}"}})");
        // Not valid JSON, under a locale that is supported: choosing it succeeds although no text
        // can be read.
        write(QStringLiteral("vi"), "{broken");
        Localization::instance().resetForTesting();
    }
    // LocalizationShipped reads the installed assets and may run in the same process, so neither
    // these files nor a loaded locale may outlast the test.
    void TearDown() override {
        Localization::instance().resetForTesting();
        platform::AppPaths::setAssetsDirectoryForTesting({});
    }
    // Returns nothing because ASSERT_TRUE needs a void function. The file is closed, and with that
    // flushed, when f goes out of scope, so it is complete before a test reads it.
    void write(const QString &locale, const QByteArray &json) {
        QFile f(env.path() + QStringLiteral("/assets/translations/") + locale + QStringLiteral(".json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
};

} // namespace

TEST(LocalizationArguments, FilledInOrder) {
    struct Case {
        QString text;
        QStringList args;
        QString result;
    };
    // Placeholders are filled from left to right. With too few arguments the rest stay, as in "1
    // of {}"; with too many the rest are dropped, so "{}" with 1 and 2 gives "1". "{ }" with a
    // space is ordinary text, and a null argument still uses up its placeholder.
    const std::vector<Case> cases = {
        {QStringLiteral("{} of {}"), {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("1 of 2")},
        {QStringLiteral("{}{}"), {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("ab")},
        {QStringLiteral("{} of {}"), {QStringLiteral("1")}, QStringLiteral("1 of {}")},
        {QStringLiteral("{}"), {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("1")},
        {QStringLiteral("none"), {QStringLiteral("1")}, QStringLiteral("none")},
        {QStringLiteral("{} and {}"), {}, QStringLiteral("{} and {}")},
        // An argument's own "{}" is not filled by the next argument.
        {QStringLiteral("{} / {}"), {QStringLiteral("x{}"), QStringLiteral("y")}, QStringLiteral("x{} / y")},
        {QStringLiteral("{ } {}"), {QStringLiteral("z")}, QStringLiteral("{ } z")},
        {QStringLiteral("{}"), {QString()}, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Localization::fillArguments(c.text, c.args), c.result) << c.text.toStdString();
}

TEST_F(LocalizationTest, TranslatesNestedAndFlatKeys) {
    ASSERT_TRUE(Localization::instance().setLocale(QStringLiteral("en")));
    EXPECT_EQ(translate(QStringLiteral("app.hello"), {QStringLiteral("Ann")}), QStringLiteral("Hello, Ann"));
    EXPECT_EQ(translate(QStringLiteral("app.pair"), {QStringLiteral("3"), QStringLiteral("9")}), QStringLiteral("3 of 9"));
    EXPECT_EQ(translate(QStringLiteral("test.deep.key")), QStringLiteral("deep"));
    // The file holds "test.flat" as one name at the top level, beside an object "test"; the lookup
    // finds it just as it finds the nested test.deep.key.
    EXPECT_EQ(translate(QStringLiteral("test.flat")), QStringLiteral("flat key"));
    // Only texts are translations.
    EXPECT_FALSE(Localization::instance().hasKey(QStringLiteral("test.n")));
    EXPECT_EQ(translate(QStringLiteral("test.n")), QStringLiteral("test.n"));
}

TEST_F(LocalizationTest, MissingKeyReadsAsTheKeyWithoutFallback) {
    ASSERT_TRUE(Localization::instance().setLocale(QStringLiteral("en")));
    // Present in zh_CN (the fallback) but not in en: not looked up there.
    EXPECT_EQ(translate(QStringLiteral("app.only_fallback")), QStringLiteral("app.only_fallback"));
    EXPECT_EQ(translate(QStringLiteral("app.nothing")), QStringLiteral("app.nothing"));
    // "app" names an object and not a text, so it reads as a missing key.
    EXPECT_EQ(translate(QStringLiteral("app")), QStringLiteral("app"));
    // A locale without a file, or with a broken one, reads every key as itself.
    ASSERT_TRUE(Localization::instance().setLocale(QStringLiteral("ko")));
    // setLocale accepted ko for being supported, not for having texts. The argument is lost, as
    // the key that is returned has no placeholder for it.
    EXPECT_EQ(translate(QStringLiteral("app.hello"), {QStringLiteral("x")}), QStringLiteral("app.hello"));
    ASSERT_TRUE(Localization::instance().setLocale(QStringLiteral("vi")));
    EXPECT_EQ(translate(QStringLiteral("app.hello")), QStringLiteral("app.hello"));
}

TEST_F(LocalizationTest, SwitchingIsRememberedAndRestored) {
    auto &l10n = Localization::instance();
    QSignalSpy changed(&l10n, &Localization::localeChanged);
    ASSERT_TRUE(l10n.setLocale(QStringLiteral("ja")));
    EXPECT_EQ(translate(QStringLiteral("app.hello"), {QStringLiteral("A")}), QStringLiteral("こんにちは、A"));
    EXPECT_EQ(platform::Preferences::getString(QStringLiteral("locale")), QStringLiteral("ja"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("ja"));

    // A refused locale changes nothing: current locale, saved value and signal count stay as ja
    // left them. zh_TW is refused although localeForSystem maps it to zh_HK, since setLocale does
    // no such mapping.
    EXPECT_FALSE(l10n.setLocale(QStringLiteral("fr")));
    EXPECT_FALSE(l10n.setLocale(QStringLiteral("zh_TW")));
    EXPECT_EQ(l10n.currentLocale(), QStringLiteral("ja"));
    EXPECT_EQ(platform::Preferences::getString(QStringLiteral("locale")), QStringLiteral("ja"));
    EXPECT_EQ(changed.count(), 1);

    // A new start restores the saved locale.
    l10n.resetForTesting();
    // The reset drops the locale in memory but not the preference, so init gets ja from there.
    l10n.init();
    EXPECT_EQ(l10n.currentLocale(), QStringLiteral("ja"));
    EXPECT_EQ(translate(QStringLiteral("app.hello"), {QStringLiteral("B")}), QStringLiteral("こんにちは、B"));

    // The first translation initialises when nobody did.
    l10n.resetForTesting();
    EXPECT_EQ(translate(QStringLiteral("app.hello"), {QStringLiteral("C")}), QStringLiteral("こんにちは、C"));
}

TEST_F(LocalizationTest, UnsupportedSavedLocaleFallsBackToTheSystemChoice) {
    platform::Preferences::setString(QStringLiteral("locale"), QStringLiteral("fr_FR"));
    auto &l10n = Localization::instance();
    l10n.init();
    // The result depends on the machine's locale, so it is compared with localeForSystem and not
    // with a fixed name.
    EXPECT_EQ(l10n.currentLocale(), Localization::localeForSystem(QLocale::system()));
    EXPECT_TRUE(Localization::supportedLocales().contains(l10n.currentLocale()));
    // Nothing is saved until the user chooses.
    EXPECT_EQ(platform::Preferences::getString(QStringLiteral("locale")), QStringLiteral("fr_FR"));
}

TEST(LocalizationSystem, MapsSystemLocales) {
    // For Chinese the territory counts before the script: zh_Hans_HK gives zh_HK. Languages
    // without a translation, such as fr_FR and de, give the fallback zh_CN.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"zh_CN", "zh_CN"}, {"zh_SG", "zh_CN"}, {"zh_TW", "zh_HK"},      {"zh_HK", "zh_HK"},
        {"zh_MO", "zh_HK"}, {"zh_Hant", "zh_HK"}, {"zh_Hans_HK", "zh_HK"}, {"en_US", "en"},
        {"en_GB", "en"},    {"ja_JP", "ja"},      {"ko_KR", "ko"},       {"vi_VN", "vi"},
        {"fr_FR", "zh_CN"}, {"de", "zh_CN"},      {"C", "zh_CN"},
    };
    for (const auto &[system, expected] : cases)
        EXPECT_EQ(Localization::localeForSystem(QLocale(QString::fromLatin1(system))), QString::fromLatin1(expected))
            << system;
    EXPECT_EQ(Localization::supportedLocales(),
              (QStringList{"zh_CN", "zh_HK", "en", "ja", "ko", "vi"}));
    EXPECT_EQ(Localization::fallbackLocale(), QStringLiteral("zh_CN"));
}

TEST(LocalizationShipped, StartupTextsInEveryLocale) {
    // The installed assets (build/assets), as the application reads them.
    TestEnv env;
    auto &l10n = Localization::instance();
    // A missing text reads as its key, so each locale must differ from the key, and the set must
    // end with six different texts: two locales sharing one would leave five.
    QSet<QString> seen;
    for (const QString &locale : Localization::supportedLocales()) {
        ASSERT_TRUE(l10n.setLocale(locale));
        const QString text = translate(QStringLiteral("app.server_unreachable"));
        EXPECT_NE(text, QStringLiteral("app.server_unreachable")) << locale.toStdString();
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 6);
    l10n.setLocale(QStringLiteral("en"));
    EXPECT_EQ(translate(QStringLiteral("app.initializing")), QStringLiteral("Initializing…"));
    l10n.resetForTesting();
}
