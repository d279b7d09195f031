// Launch at login, the theme choice and its colours, the window set-up, navigation.
#include "startup_support.h"

#include "app_theme.h"
#include "platform/navigation.h"
#include "platform/preferences.h"
#include "services/desktop_window.h"

#include <QCloseEvent>
#include <QCoreApplication>

using namespace std::chrono_literals;

// A launch argument settles the question by itself. The host is installed all the same, so that a
// query would show up in hostCalls; the empty list proves that none was sent.
TEST_F(StartupTest, DetectWithAutostartAsksNoHost) {
    installHost();
    runTask(LaunchAtLogin::detect({QStringLiteral("--autostart")}));
    EXPECT_TRUE(LaunchAtLogin::launchedSilently);
    EXPECT_TRUE(hostCalls.empty());
}

TEST_F(StartupTest, DetectTakesTheHostAnswer) {
    struct Case {
        platform::json answer;
        bool expected;
    };
    // A null answer counts as no: the third case must give false just like an explicit false.
    const Case cases[] = {{true, true}, {false, false}, {nullptr, false}};
    for (const auto &tc : cases) {
        // The flag and the channels are shared by the whole process. Without the two resets the
        // true of the first case could still stand when the second one is checked.
        LaunchAtLogin::resetForTesting();
        platform::MethodChannel::resetAllForTesting();
        installHost([&tc](const platform::MethodCall &call, const platform::MethodResult &r) {
            if (call.method == QStringLiteral("launchedAtLogin")) r.success(tc.answer);
        });
        runTask(LaunchAtLogin::detect({}));
        EXPECT_EQ(LaunchAtLogin::launchedSilently, tc.expected) << tc.answer.dump();
    }
    // The log is counted over the three cases together, and one of them answers true, so one line
    // is right.
    EXPECT_EQ(logLines(QStringLiteral("^\\[LaunchAtLogin\\] launched at login: true$")).size(), 1);
}

TEST_F(StartupTest, DetectWithoutAnswerGoesOnAsNormalLaunch) {
    // The host keeps the answer: the 5 s limit passes.
    std::vector<platform::MethodResult> kept;
    platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::Host)
        .setMethodCallHandler([&kept](const platform::MethodCall &, const platform::MethodResult &r) { kept.push_back(r); });
    // Started without being waited for, so that the test can move the clock while the detection
    // still hangs on the host. result() then collects the end.
    Running<void> detect(LaunchAtLogin::detect({}));
    clock.pass(platform::durations::launchedAtLoginTimeout(), SteppedClock::Kind::limit);
    detect.result();
    EXPECT_FALSE(LaunchAtLogin::launchedSilently);
    // The timeout leaves two lines: the failure itself and the outcome the launch goes on with.
    EXPECT_EQ(logLines(QStringLiteral("^\\[LaunchAtLogin\\] detect failed: ")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("^\\[LaunchAtLogin\\] launched at login: false$")).size(), 1);
    for (auto &r : kept) r.success(true);
}

TEST_F(StartupTest, LoginItemQueryAndSwitch) {
    platform::json lastArgs;
    installHost([&lastArgs](const platform::MethodCall &call, const platform::MethodResult &r) {
        // Holds the arguments of the latest call. The entry name is therefore checked right after
        // the query, before the calls to setEnabled overwrite it.
        lastArgs = call.arguments;
        if (call.method == QStringLiteral("getLaunchAtLogin")) r.success(true);
        if (call.method == QStringLiteral("setLaunchAtLogin")) {
            // Switching on fails with a code and a message, switching off with a code alone. The
            // two catch blocks below show which of them ends up in the exception.
            if (call.arguments.value("enabled", false)) {
                r.error(QStringLiteral("LOGIN_ITEM"), QStringLiteral("not permitted"));
            } else {
                r.error(QStringLiteral("LOGIN_ITEM_CODE"));
            }
        }
    });
    EXPECT_TRUE(runTask(LaunchAtLogin::isEnabled()));
    EXPECT_EQ(QString::fromStdString(lastArgs.value("name", std::string())), LaunchAtLogin::entryName());

    try {
        runTask(LaunchAtLogin::setEnabled(true));
        // FAIL() leaves the test at once, so a call that does not throw cannot slip through to the
        // checks below.
        FAIL() << "expected a failure";
    } catch (const LaunchAtLoginException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("not permitted"));
    }
    try {
        runTask(LaunchAtLogin::setEnabled(false));
        FAIL() << "expected a failure";
    } catch (const LaunchAtLoginException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("LOGIN_ITEM_CODE")) << "no message: the code";
    }

    // With the handler gone nobody answers the query. It must not throw to the caller: it gives
    // false and leaves one log line.
    platform::MethodChannel::resetAllForTesting();
    EXPECT_FALSE(runTask(LaunchAtLogin::isEnabled())) << "an unanswered query reads as off";
    EXPECT_EQ(logLines(QStringLiteral("^\\[LaunchAtLogin\\] query failed: ")).size(), 1);
}

TEST_F(StartupTest, ThemeModeFromPreference) {
    struct Case {
        std::optional<QString> stored;
        ThemeMode expected;
    };
    // The match is exact: "Dark" with a capital falls back to the system theme just like the
    // unknown "blue" or a missing key.
    const Case cases[] = {{QStringLiteral("light"), ThemeMode::light},
                          {QStringLiteral("dark"), ThemeMode::dark},
                          {QStringLiteral("Dark"), ThemeMode::system},
                          {QStringLiteral("blue"), ThemeMode::system},
                          {std::nullopt, ThemeMode::system}};
    for (const auto &tc : cases) {
        // Clears what the case before stored, so that the nullopt case really runs without a key.
        platform::Preferences::remove(QStringLiteral("theme_mode"));
        if (tc.stored) platform::Preferences::setString(QStringLiteral("theme_mode"), *tc.stored);
        // Starts from a value other than the expected one, so that load() has to change it: dark
        // when light is expected, light when dark or system is.
        ThemePrefs::themeNotifier().setValue(ThemeMode::light == tc.expected ? ThemeMode::dark : ThemeMode::light);
        runTask(ThemePrefs::load());
        EXPECT_EQ(ThemePrefs::themeNotifier().value(), tc.expected) << tc.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
    // Setting a mode must do two things: tell the listeners through the notifier and store the
    // text that load() reads at the next start.
    runTask(ThemePrefs::set(ThemeMode::dark));
    EXPECT_EQ(ThemePrefs::themeNotifier().value(), ThemeMode::dark);
    EXPECT_EQ(platform::Preferences::getString(QStringLiteral("theme_mode")).value_or(QString()), QStringLiteral("dark"));
}

TEST(SeedColor, ParsesSixAndEightDigitsAndFallsBackOnNonHex) {
    struct Case {
        QString text;
        QRgb expected;
    };
    // The result is laid out as AARRGGBB. Six digits get a full alpha, so A8D5BA becomes
    // 0xFFA8D5BA; eight digits bring their own in front, here 80. Text that is not hex gives the
    // default 0xFF22B83D.
    const Case cases[] = {
        {QStringLiteral("#A8D5BA"), 0xFFA8D5BA},
        {QStringLiteral("#80A8D5BA"), 0x80A8D5BA},
        {QStringLiteral("22B83D"), 0xFF22B83D},
        {QStringLiteral("#zzzzzz"), 0xFF22B83D},
        {QStringLiteral(""), 0xFF22B83D},
    };
    for (const auto &tc : cases) {
        // rgba() and not rgb(), which would report an opaque colour and hide a lost alpha of 80.
        EXPECT_EQ(parseSeedColor(tc.text).rgba(), tc.expected) << tc.text.toStdString();
    }
}

TEST(AppThemeColors, PageBackgroundsAndButtonRadius) {
    const QColor seed = parseSeedColor(QStringLiteral("#A8D5BA"));
    const AppTheme light = AppTheme::fromSeed(seed, false);
    const AppTheme dark = AppTheme::fromSeed(seed, true);
    // The flag picks the page background: the same seed gives F2F2F7 when light and 121212 when
    // dark.
    EXPECT_EQ(light.background.rgba(), 0xFFF2F2F7);
    EXPECT_EQ(dark.background.rgba(), 0xFF121212);
    EXPECT_EQ(light.primary.rgba(), seed.rgba());
    EXPECT_EQ(light.buttonRadius, 12);
    // The radius exists twice, as a number and as text in the style sheet. Both must say 12.
    EXPECT_TRUE(light.styleSheet().contains(QStringLiteral("border-radius: 12px")));
}

TEST_F(StartupTest, WindowSetUpFixesSizeAndTurnsCloseIntoAnEvent) {
    window->show(); // as the host may have shown it
    runTask(setupDesktopWindow(QStringLiteral("QELM"), false));
    EXPECT_FALSE(window->isVisible());
    // Equal minimum and maximum sizes leave no room for resizing.
    EXPECT_EQ(window->minimumSize(), QSize(400, 647));
    EXPECT_EQ(window->maximumSize(), QSize(400, 647));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QELM"));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    struct Listener : platform::WindowListener {
        int closes = 0;
        void onWindowClose() override { ++closes; }
    } listener;
    // The controller is given the address of a local object, so the listener has to be removed
    // again before the test ends.
    platform::WindowController::instance().addListener(&listener);
    runTask(setupDesktopWindow(QStringLiteral("QELM"), true));
    EXPECT_TRUE(window->isVisible());
    QCloseEvent ev;
    QCoreApplication::sendEvent(window.get(), &ev);
    EXPECT_EQ(listener.closes, 1);
    EXPECT_TRUE(window->isVisible()) << "the close button never closes the window";
    platform::WindowController::instance().removeListener(&listener);
}

TEST(Navigation, StackOperationsAndHomeReplacement) {
    platform::Navigator nav;
    auto *home = new QWidget;
    nav.setHome(home);
    EXPECT_EQ(nav.top(), home);
    auto *a = new QWidget;
    nav.push(a);
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentWidget(), a);
    auto *home2 = new QWidget;
    nav.setHome(home2); // the home page is swapped under the pushed page
    EXPECT_EQ(nav.pages().front(), home2);
    EXPECT_EQ(nav.currentWidget(), a);
    auto *b = new QWidget;
    // Swaps just the top page: home2, a becomes home2, b. The pop that follows therefore uncovers
    // home2, and a second pop is refused because one page is left.
    nav.replace(b);
    EXPECT_EQ(nav.top(), b);
    EXPECT_TRUE(nav.pop());
    EXPECT_EQ(nav.top(), home2);
    EXPECT_FALSE(nav.pop()) << "the last page stays";
    auto *only = new QWidget;
    nav.pushAndRemoveAll(only);
    EXPECT_EQ(nav.depth(), 1);
    nav.setHome(new QWidget); // home is gone for good: ignored
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(nav.top(), only);
    // A page can find the navigator that holds it, even after it has replaced the whole stack.
    EXPECT_EQ(platform::Navigator::of(only), &nav);
}
