// The language choice: its table and helpers, and a switch that re-renders every open
// page at once.
#include "settings_fixture.h"

#include "components/locale_flag.h"
#include "components/pressable.h"
#include "platform/navigation.h"
#include "screens/dash/settings/language_page.h"
#include "screens/dash/settings/support/log_page.h"
#include "screens/dash/settings/settings_page.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// The helper lambda reads the locale column in table order, so the list comparison below fails on
// a missing, an extra and a reordered row alike.
TEST(LanguageTable, NamesAndFlagsMatchLanguageAndCountryExactly) {
    const QStringList locales = [] {
        QStringList out;
        for (const LanguageChoice &c : languageChoices()) out << c.locale;
        return out;
    }();
    EXPECT_EQ(locales, platform::Localization::supportedLocales());
    EXPECT_EQ(localeName(QStringLiteral("zh_CN")), QStringLiteral("简体中文"));
    EXPECT_EQ(localeName(QStringLiteral("vi")), QStringLiteral("Tiếng Việt"));
    // Neither Chinese row is plain "zh"; "en" with a country is not the English row.
    EXPECT_EQ(localeName(QStringLiteral("zh")), QStringLiteral("zh"));
    // A locale without a row of its own falls back to its code, with the underscore written as a
    // hyphen: "en_US" gives "en-US", and "zh" stays "zh".
    EXPECT_EQ(localeName(QStringLiteral("en_US")), QStringLiteral("en-US"));
    EXPECT_EQ(localeFlagAsset(QStringLiteral("zh_HK")), QStringLiteral("assets/flags/hk.svg"));
    EXPECT_EQ(localeFlagAsset(QStringLiteral("en_US")), std::nullopt);
    // Building the widget for each row, rather than comparing paths, also catches an asset that is
    // named but gives no picture; the locale is printed on failure.
    for (const LanguageChoice &c : languageChoices()) EXPECT_TRUE(LocaleFlag(c.locale, 24).hasPicture()) << c.locale.toStdString();
    EXPECT_FALSE(LocaleFlag(QStringLiteral("fr"), 24).hasPicture());
}

TEST_F(SettingsTest, SwitchingToSimplifiedChineseReRendersTheOpenPages) {
    QWidget window;
    window.resize(400, 800);
    platform::Navigator nav(&window);
    auto *settings = new SettingsPage(connection(), browser);
    nav.setHome(settings);
    window.show();
    // The log page goes on top of settings and the language page on top of that, so the switch has
    // to reach pages that are covered when it happens.
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::logViewer, settings, settings->state()));
    auto *log = qobject_cast<LogPage *>(nav.top());
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::language, log, nullptr));
    auto *languages = qobject_cast<LanguagePage *>(nav.top());
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(languages->checkedLocale(), QStringLiteral("en"));
    EXPECT_EQ(settings->languageValue(), QStringLiteral("English"));
    const QStringList rowsBefore = settings->visibleRowTitles();
    // The pointer is kept to compare identity later: an equal pointer after the switch means the
    // footer was given new text and not built anew.
    QWidget *footerBefore = settings->footer();

    // Tapping the current language only closes the page.
    QSignalSpy switches(&platform::Localization::instance(), &platform::Localization::localeChanged);
    QTest::mouseClick(languages->rows()[2], Qt::LeftButton);
    waitUntil([&] { return nav.top() == log; });
    // The spy exists before both taps, so its count runs on: 0 after choosing the language already
    // in use, 1 after the real switch.
    EXPECT_EQ(switches.count(), 0);

    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::language, log, nullptr));
    // The first language page has closed, so its pointer must not be used again; the new page is
    // taken from the top of the stack.
    languages = qobject_cast<LanguagePage *>(nav.top());
    QTest::mouseClick(languages->rows()[0], Qt::LeftButton);
    waitUntil([&] { return nav.top() == log; });
    EXPECT_EQ(switches.count(), 1);
    EXPECT_EQ(platform::Localization::instance().currentLocale(), QStringLiteral("zh_CN"));

    // The pages under it speak Chinese now, in the same widgets.
    EXPECT_EQ(log->title(), QStringLiteral("调试日志"));
    EXPECT_EQ(log->copyButton()->toolTip(), QStringLiteral("复制全部"));
    EXPECT_EQ(settings->footer(), footerBefore);
    EXPECT_EQ(settings->languageValue(), QStringLiteral("简体中文"));
    EXPECT_EQ(settings->languageFlag()->locale(), QStringLiteral("zh_CN"));
    const QStringList rowsAfter = settings->visibleRowTitles();
    // The same number of rows with different texts shows that the switch translated the list
    // without adding or losing a row.
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    // The log row is listed only while the debug log is switched on, so its title is required just
    // in that case.
    EXPECT_TRUE(rowsAfter.contains(QStringLiteral("调试日志")) || !settings->state()->showDebugLog());
    // The expected text is looked up after the switch and is therefore already the one for zh_CN.
    EXPECT_TRUE(rowsAfter.contains(translate(QStringLiteral("settings.official_website"))));
    EXPECT_NE(rowsAfter, rowsBefore);
    bool titleShown = false;
    for (QLabel *l : settings->findChildren<QLabel *>()) titleShown = titleShown || l->text() == QStringLiteral("设置");
    EXPECT_TRUE(titleShown);
}
