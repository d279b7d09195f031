// Renders the settings tab (also with the website's address that no browser took), the
// advanced page, the application picker, the log viewer and
// the language choice offscreen in the light and dark themes, and the settings tab in
// Chinese and Japanese. With QELM_SCREENS_DIR set the pictures are written there
// (docs/screens/ of the repository is made this way); otherwise to a temporary folder.
#include "settings_fixture.h"
#include "support/animation_clock.h"
#include "support/label_fit.h"
#include "components/pull_refresh.h"
#include "support/render_support.h"

#include "components/bottom_sheet.h"
#include "components/mode_picker.h"
#include "components/payment_address_box.h"
#include "platform/async.h"
#include "platform/navigation.h"
#include "screens/dash/settings/proxy/app_picker_sheet.h"
#include "screens/dash/settings/language_page.h"
#include "screens/dash/settings/support/log_page.h"
#include "screens/dash/settings/proxy/proxy_settings_page.h"
#include "screens/dash/settings/settings_page.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <memory>

class SettingsRender : public SettingsTest {
protected:
    SteppedAnimationClock animations;
    void TearDown() override {
        render::resetTheme();
        SettingsTest::TearDown();
    }
    bool save(QWidget *w, const QString &name) {
        animations.advance(300); // what changes on the screen, changed
        QApplication::processEvents();
        return w->grab().save(render::outDir(env.path() + QStringLiteral("/screens")) + QLatin1Char('/') + name);
    }
    // The advanced page with a core running on the base port, no helper, the login item on
    // and a rule-set date.
    std::unique_ptr<ProxySettingsPage> advancedPage() {
        running = true;
        engine.loginItem = true;
        engine.ruleSetDay = QDateTime(QDate(2026, 3, 7), QTime(9, 30));
        return std::make_unique<ProxySettingsPage>(connection(), engine, std::function<void()>());
    }
    // The application picker over `window`, loaded with four programs.
    static AppPickerSheet *openPicker(QWidget *window) {
        auto *sheet = new AppPickerSheet(false, {"my-tool", "curl"}, [] {
            return [](std::vector<PickableEntry> e) -> QCoro::Task<std::vector<PickableEntry>> { co_return e; }(
                {{"curl", "curl", {}}, {"firefox", "firefox", {}}, {"ssh", "ssh", {}}, {"Telegram", "Telegram", {}}});
        });
        platform::spawn(platform::showSheet(window, sheet));
        return sheet;
    }
};

TEST_F(SettingsRender, SettingsAdvancedAndPickerInBothThemes) {
    // Only the entries whose pages exist show, as in the application.
    useConfig({{"backend_type", "XiaoV2Board"}, {"show_traffic_log", "true"}, {"show_ticket", "true"},
               {"show_debug_log", "true"}, {"crisp_id", "site"}, {"website_url", "https://www.example.org/"}});
    setUserInfo({{"email", "ann@example.com"}, {"balance", 12345}, {"auto_renewal", 1}});
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");

        running = false;
        SettingsPage settings(connection(), browser);
        settings.resize(400, 900);
        settings.show();
        waitUntil([&] { return !settings.state()->userLoading() && !settings.state()->footerText().isEmpty(); });
        EXPECT_EQ(settings.modePicker()->selectedIndex(), 0);
        EXPECT_TRUE(save(&settings, QStringLiteral("settings") + suffix));
        // No browser took the official website: its address to copy or open.
        openerWorks = false;
        runTask(settings.state()->openWebsite());
        openerWorks = true;
        ASSERT_NE(settings.websiteAddressBox(), nullptr);
        EXPECT_TRUE(save(&settings, QStringLiteral("settings_website_address") + suffix));

        const auto advanced = advancedPage();
        advanced->resize(400, 780);
        advanced->show();
        waitUntil([&] { return advanced->state()->helperInstalled().has_value() && advanced->state()->coreRunning(); });
        EXPECT_TRUE(advanced->addressLabel()->text().startsWith(QStringLiteral("127.0.0.1:")));
        EXPECT_TRUE(save(advanced.get(), QStringLiteral("settings_advanced") + suffix));

        QWidget window;
        window.resize(400, 700);
        window.show();
        AppPickerSheet *sheet = openPicker(&window);
        waitUntil([&] { return !sheet->state()->loading(); });
        EXPECT_EQ(sheet->list()->count(), 5);
        EXPECT_TRUE(save(&window, QStringLiteral("app_picker") + suffix));
        platform::Sheet::closeAll();
        waitUntil([] { return platform::Sheet::openSheets().isEmpty(); });
    }
}

TEST_F(SettingsRender, LogViewerAndLanguageChoiceInBothThemesAndChinese) {
    useConfig({{"backend_type", "V2Board"}, {"show_debug_log", "true"}, {"crisp_id", "site"}});
    setUserInfo({{"email", "ann@example.com"}, {"balance", 12345}});
    LogBuffer::instance().clear();
    appLogger().info(QStringLiteral("[Startup] signed in, showing the dashboard"));
    appLogger().debug(QStringLiteral("[Home] 42 nodes from the panel"));
    appLogger().warning(QStringLiteral("[SelectorInfo] the selector did not answer yet, trying again in 2 s"));
    appLogger().error(QStringLiteral("[Engine] the core ended with code 1:\nFATAL listen tcp 127.0.0.1:12450: address already in use"));
    appLogger().info(QStringLiteral("[NodeSelect] switched to 香港 01"));
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
        LogPage log;
        log.resize(400, 700);
        log.show();
        EXPECT_TRUE(save(&log, QStringLiteral("log_viewer") + suffix));
        LanguagePage languages;
        languages.resize(400, 700);
        languages.show();
        EXPECT_TRUE(save(&languages, QStringLiteral("language") + suffix));
    }
    // The settings tab in Chinese and in Japanese, in both themes.
    const std::pair<QString, QString> locales[] = {{QStringLiteral("zh_CN"), QStringLiteral("zh")}, {QStringLiteral("ja"), QStringLiteral("ja")}};
    for (const auto &[locale, name] : locales) {
        platform::Localization::instance().setLocale(locale);
        for (const bool dark : {false, true}) {
            render::applyTheme(dark);
            const QString suffix = dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
            running = false;
            SettingsPage settings(connection(), browser);
            settings.resize(400, 900);
            settings.show();
            waitUntil([&] { return !settings.state()->userLoading() && !settings.state()->footerText().isEmpty(); });
            EXPECT_EQ(settings.languageValue(), locale == QLatin1String("ja") ? QStringLiteral("日本語") : QStringLiteral("简体中文"));
            EXPECT_TRUE(save(&settings, QStringLiteral("settings_") + name + suffix));
        }
    }
    render::applyTheme(false);
    platform::Localization::instance().setLocale(QStringLiteral("zh_CN"));
    LanguagePage languages;
    languages.resize(400, 700);
    languages.show();
    EXPECT_TRUE(save(&languages, QStringLiteral("language_zh_light.png")));
    platform::Localization::instance().setLocale(QStringLiteral("en"));
}

// The settings tab and its pages in the window's fixed size, in each language: no label
// of a row, a switch's line, a section or a title is cut.
TEST_F(SettingsRender, EveryLabelFitsTheWindowInEveryLanguage) {
    useConfig({{"backend_type", "XiaoV2Board"}, {"show_traffic_log", "true"}, {"show_ticket", "true"},
               {"show_debug_log", "true"}, {"crisp_id", "site"}, {"website_url", "https://www.example.org/"}});
    setUserInfo({{"email", "ann@example.com"}, {"balance", 12345}, {"auto_renewal", 1}});
    render::applyTheme(false);
    auto check = [](QWidget *root, const QString &locale, const char *name) {
        fit::settle(root);
        EXPECT_TRUE(fit::fits(root, locale + QLatin1Char(' ') + QLatin1String(name)));
    };
    fit::inEveryLanguage([&](const QString &locale) {
        running = false;
        SettingsPage settings(connection(), browser);
        settings.resize(fit::kWindowWidth, fit::kWindowHeight);
        settings.show();
        waitUntil([&] { return !settings.state()->userLoading() && !settings.state()->footerText().isEmpty(); });
        // Every row shown in turn, so the painted controls (the theme picker) are drawn.
        QScrollBar *bar = settings.pullToRefresh()->scrollArea()->verticalScrollBar();
        for (int at = 0;; at = std::min(bar->maximum(), at + bar->pageStep())) {
            bar->setValue(at);
            check(&settings, locale, "settings");
            if (at == bar->maximum()) break;
        }
        // The website's address when no browser took it: its line and buttons.
        openerWorks = false;
        runTask(settings.state()->openWebsite());
        openerWorks = true;
        ASSERT_NE(settings.websiteAddressBox(), nullptr);
        fit::settle(&settings);
        EXPECT_TRUE(fit::fits(settings.websiteAddressBox(), locale + QStringLiteral(" website's address")));

        const auto advanced = advancedPage();
        advanced->resize(fit::kWindowWidth, fit::kWindowHeight);
        advanced->show();
        waitUntil([&] { return advanced->state()->helperInstalled().has_value() && advanced->state()->coreRunning(); });
        check(advanced.get(), locale, "advanced");

        QWidget window;
        window.resize(fit::kWindowWidth, fit::kWindowHeight);
        window.show();
        AppPickerSheet *sheet = openPicker(&window);
        waitUntil([&] { return !sheet->state()->loading(); });
        check(&window, locale, "application picker");
        platform::Sheet::closeAll();

        LogPage log;
        log.resize(fit::kWindowWidth, fit::kWindowHeight);
        log.show();
        check(&log, locale, "log");
        LanguagePage languages;
        languages.resize(fit::kWindowWidth, fit::kWindowHeight);
        languages.show();
        check(&languages, locale, "languages");
    });
}
