// The delegate's login-launch mark, the login item's entries, the dock, the window's
// first appearance and the plug-in registration.
#include "host_fixture.h"

#include "app_delegate.h"
#include "launch_at_login.h"

#include "platform/os/dock.h"
#include "platform/os/login_item.h"

#include <QTemporaryDir>

namespace {

using Kind = Answer::Kind;

// The mark may stand at any place after the program's name, but has to be the whole argument:
// "--autostart=1" and "--autostarted" merely begin with it and don't count.
TEST(LaunchAtLoginMark, OnlyTheExactArgumentCounts) {
    struct Case {
        QStringList args;
        bool expected;
    };
    const Case cases[] = {
        {{QStringLiteral("QELM"), QStringLiteral("--autostart")}, true},
        {{QStringLiteral("QELM"), QStringLiteral("-x"), QStringLiteral("--autostart")}, true},
        {{QStringLiteral("QELM"), QStringLiteral("--autostart=1")}, false},
        {{QStringLiteral("QELM"), QStringLiteral("--autostarted")}, false},
        {{QStringLiteral("QELM")}, false},
    };
    for (const Case &c : cases) EXPECT_EQ(LaunchAtLogin::wasLaunchedAtLogin(c.args), c.expected) << c.args.join(' ').toStdString();
}

// Questions that arrive before launching has finished are held by the delegate. Finishing the
// launch answers them in the order they came and writes one log line.
TEST_F(HostTest, EarlyLaunchQuestionsAreAnsweredInOrderOnceLaunchingHasFinished) {
    QStringList logged;
    AppDelegate delegate({QStringLiteral("QELM"), QStringLiteral("--autostart")}, [&logged](const QString &line) { logged << line; });

    platform::MethodChannel channel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App);
    std::vector<std::pair<int, json>> answers;
    // The references live in the lambda object and not in the suspended coroutine, so ask must
    // outlive both calls. The number n shows which question an answer belongs to.
    auto ask = [&channel, &answers](int n) -> QCoro::Task<void> {
        const json v = co_await channel.invokeMethod(QStringLiteral("launchedAtLogin"));
        answers.emplace_back(n, v);
    };
    // The returned tasks are dropped. A QCoro coroutine starts at once and goes on without its
    // task, so both questions are on their way after these two lines.
    ask(1);
    ask(2);
    // Waits until both have really reached the delegate. Without this, the empty list checked next
    // would prove nothing.
    waitUntil([&] { return delegate.pendingQueries() == 2; });
    EXPECT_TRUE(answers.empty());

    delegate.onDidFinishLaunching();
    waitUntil([&] { return answers.size() == 2; });
    EXPECT_EQ(answers[0], std::make_pair(1, json(true)));
    EXPECT_EQ(answers[1], std::make_pair(2, json(true)));
    // The count in the line is that of the questions held when launching finished, so it says 2
    // and not 0.
    EXPECT_EQ(logged, QStringList{QStringLiteral("[LaunchAtLogin] didFinishLaunching, launchedAtLogin=1, pending queries=2")});

    // A later question gets the same answer at once.
    EXPECT_TRUE(callSingbox(QStringLiteral("launchedAtLogin")).isValue(true));
}

// The first question is asked with no delegate alive and must still be answered, with false, and
// not be held.
TEST_F(HostTest, LaunchedAtLoginIsFalseForAnOrdinaryLaunchOrWithoutTheDelegate) {
    EXPECT_TRUE(callSingbox(QStringLiteral("launchedAtLogin")).isValue(false));
    AppDelegate delegate({QStringLiteral("QELM")}, [](const QString &) {});
    // Has to come before the next question: until then the delegate would hold it, and callSingbox
    // returns only when its call is over.
    delegate.onDidFinishLaunching();
    EXPECT_TRUE(callSingbox(QStringLiteral("launchedAtLogin")).isValue(false));
}

// Moves HOME and XDG_CONFIG_HOME into the test's own folder, so that switching the login item on
// and off never touches the entries of whoever runs the tests.
class LoginItemTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        m_oldHome = qgetenv("HOME");
        m_oldXdg = qgetenv("XDG_CONFIG_HOME");
        home = env.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", (env.path() + QStringLiteral("/xdg")).toUtf8());
    }
    void TearDown() override {
        qputenv("HOME", m_oldHome);
        // qgetenv gives an empty value for an unset variable too, so empty is put back as unset.
        if (m_oldXdg.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", m_oldXdg);
        HostTest::TearDown();
    }
    // A file that can't be opened reads as empty, so a missing entry fails the comparison with the
    // expected text.
    static QByteArray contents(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString home;

private:
    QByteArray m_oldHome;
    QByteArray m_oldXdg;
};

// Takes one entry through off, on, refused changes and off again. The steps build on each other:
// the refused changes need the entry that was written before them.
TEST_F(LoginItemTest, TheLinuxLoginItemIsAnAutostartEntryThatPassesTheMark) {
    const QString entry = env.path() + QStringLiteral("/xdg/autostart/com.ruvane.qelm.autostart.desktop");
    EXPECT_TRUE(callSingbox(QStringLiteral("getLaunchAtLogin"), json{{"name", "QELM"}}).isValue(false));
    EXPECT_TRUE(callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", true}, {"name", "QELM"}}).isValue(nullptr));
    // The mark stands outside the quotes, which makes it an argument of its own, as
    // wasLaunchedAtLogin needs it. The path is put in unescaped, so this text fits a path without
    // reserved characters.
    const QByteArray expected = "[Desktop Entry]\nType=Application\nName=QELM\nExec=\"" +
                                platform::AppPaths::executablePath().toUtf8() +
                                "\" --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    EXPECT_EQ(contents(entry), expected);
    EXPECT_TRUE(callSingbox(QStringLiteral("getLaunchAtLogin")).isValue(true));

    // Missing or mistyped flags change nothing and are answered with the error.
    for (const json &args : {json(nullptr), json{{"name", "QELM"}}, json{{"enabled", "false"}}, json{{"enabled", 0}}}) {
        // Neither the text "false" nor the number 0 counts as off. If one did, the entry would be
        // gone by the check after the loop.
        const Answer a = callSingbox(QStringLiteral("setLaunchAtLogin"), args);
        EXPECT_EQ(a.kind, Kind::Error) << args.dump();
        EXPECT_EQ(a.code, QStringLiteral("launch_at_login"));
    }
    EXPECT_TRUE(QFileInfo::exists(entry));

    EXPECT_TRUE(callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", false}}).isValue(nullptr));
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_TRUE(callSingbox(QStringLiteral("getLaunchAtLogin")).isValue(false));
    // Switching off what is already off succeeds.
    EXPECT_TRUE(callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", false}}).isValue(nullptr));
}

TEST_F(LoginItemTest, AnEntryThatCannotBeRemovedIsReportedAndStaysOn) {
    // Something that is not a file stands where the entry goes; removing it fails.
    const QString entry = env.path() + QStringLiteral("/xdg/autostart/com.ruvane.qelm.autostart.desktop");
    // A folder with something in it can be removed neither as a file nor as an empty folder, so
    // the removal fails for root as well.
    ASSERT_TRUE(QDir().mkpath(entry + QStringLiteral("/inside")));
    const Answer a = callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", false}});
    EXPECT_EQ(a.kind, Kind::Error);
    EXPECT_EQ(a.code, QStringLiteral("launch_at_login"));
    EXPECT_TRUE(a.message.contains(QStringLiteral("cannot remove"))) << a.message.toStdString();
    // The state is read from what stands at the entry's path, not from the last request, so a
    // failed switch still reports on.
    EXPECT_TRUE(callSingbox(QStringLiteral("getLaunchAtLogin")).isValue(true));
}

// A relative value would depend on the working directory. The path falls back to .config below
// HOME, and the variable is read at the time of the call, after SetUp has run.
TEST_F(LoginItemTest, ARelativeXdgConfigHomeIsIgnored) {
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(platform::LoginItem::entryPath(platform::AdminBackend::Linux),
              home + QStringLiteral("/.config/autostart/com.ruvane.qelm.autostart.desktop"));
}

// A blank needs nothing but the quotes. A backslash passes both steps: it becomes two inside the
// quotes and then four in the value, while a double quote ends up with two backslashes before it.
TEST(DesktopExecQuote, QuotesReservedCharactersAndEscapesTheValue) {
    EXPECT_EQ(platform::LoginItem::desktopExecQuote(QStringLiteral("/opt/my app/QELM")), QStringLiteral("\"/opt/my app/QELM\""));
    // Inside the quotes: \" \$ \` \\ ; then every backslash doubled for the value, % doubled.
    EXPECT_EQ(platform::LoginItem::desktopExecQuote(QStringLiteral("/a\"b$c`d\\e%f")),
              QString::fromUtf8(R"("/a\\"b\\$c\\`d\\\\e%%f")"));
}

TEST_F(LoginItemTest, AFailedSwitchAnswersTheLaunchAtLoginError) {
    // The autostart folder cannot be created below a plain file.
    const QString blocker = env.path() + QStringLiteral("/blocker");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The path is absolute, so it is not ignored as a relative one would be, and the failure comes
    // from creating a folder below a file.
    qputenv("XDG_CONFIG_HOME", blocker.toUtf8());
    const Answer a = callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", true}});
    EXPECT_EQ(a.kind, Kind::Error);
    EXPECT_EQ(a.code, QStringLiteral("launch_at_login"));
    EXPECT_FALSE(a.message.isEmpty());
    EXPECT_TRUE(a.details.is_null());
}

// The plist goes below HOME, and XDG_CONFIG_HOME plays no part. Its exact text is pinned by the
// LaunchAgentPlist test, so comparing with the same function is enough here.
TEST_F(LoginItemTest, TheMacLoginItemIsALaunchAgentPropertyList) {
    window->setOsBackendForTesting(platform::AdminBackend::MacOS);
    const QString plist = home + QStringLiteral("/Library/LaunchAgents/com.ruvane.qelm.autostart.plist");
    EXPECT_TRUE(callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", true}}).isValue(nullptr));
    EXPECT_EQ(contents(plist), platform::LoginItem::launchAgentPlist(QStringLiteral("com.ruvane.qelm.autostart"),
                                                                     platform::AppPaths::executablePath()));
    EXPECT_TRUE(callSingbox(QStringLiteral("getLaunchAtLogin")).isValue(true));
    EXPECT_TRUE(callSingbox(QStringLiteral("setLaunchAtLogin"), json{{"enabled", false}}).isValue(nullptr));
    EXPECT_FALSE(QFileInfo::exists(plist));
    EXPECT_TRUE(toolCalls(QStringLiteral("launchctl")).empty());  // never loaded by the host
}

// The path and the mark are separate strings of the array, so the blank in "A&B <x>.app" needs no
// quoting. Only the XML characters change: & becomes &amp; and the angle brackets become &lt; and
// &gt;.
TEST(LaunchAgentPlist, HasTheFourKeysWithEscapedValues) {
    const QByteArray xml = platform::LoginItem::launchAgentPlist(QStringLiteral("com.ruvane.qelm.autostart"),
                                                                 QStringLiteral("/Apps/A&B <x>.app/QELM"));
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Label</key>\n\t<string>com.ruvane.qelm.autostart</string>\n"
        "\t<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>\n"
        "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>/Apps/A&amp;B &lt;x&gt;.app/QELM</string>\n"
        "\t\t<string>--autostart</string>\n\t</array>\n"
        "\t<key>RunAtLoad</key>\n\t<true/>\n"
        "</dict>\n</plist>\n";
    EXPECT_EQ(xml, expected);
}

TEST_F(HostTest, HideAndShowDockSwitchTheActivationPolicy) {
    // The policy is static and survives from test to test, so it is reset before the first call.
    platform::Dock::resetForTesting();
    EXPECT_TRUE(callSingbox(QStringLiteral("hideDock")).isValue(nullptr));
    EXPECT_EQ(platform::Dock::activationPolicy(), platform::ActivationPolicy::Accessory);
    EXPECT_TRUE(callSingbox(QStringLiteral("showDock")).isValue(nullptr));
    EXPECT_EQ(platform::Dock::activationPolicy(), platform::ActivationPolicy::Regular);
}

// The first show is swallowed and marks the launch order as consumed; from then on show works as
// usual. Tests that need a visible window therefore have to call it twice.
TEST_F(HostTest, TheWindowHidesItselfOnItsFirstAppearanceOnly) {
    EXPECT_FALSE(window->launchOrderConsumed());
    window->show();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->launchOrderConsumed());
    // It never reached the screen: no native window was made for it, so the next show
    // maps it once, with the size and place App gave it.
    EXPECT_EQ(window->windowHandle(), nullptr);
    window->show();
    EXPECT_TRUE(window->isVisible());
    window->hide();
}

TEST_F(HostTest, ReopenWithoutAVisibleWindowBringsTheWindowAndTheDockIconBack) {
    AppDelegate delegate({QStringLiteral("QELM")}, [](const QString &) {});
    window->show();  // consumed by the launch order: hidden again
    platform::Dock::setActivationPolicy(platform::AdminBackend::Linux, platform::ActivationPolicy::Accessory);

    // The window is hidden at this point, yet true says that one is visible, and nothing changes.
    // The argument decides here, not the window's real state.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(platform::Dock::activationPolicy(), platform::ActivationPolicy::Accessory);
    EXPECT_FALSE(window->isVisible());

    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(platform::Dock::activationPolicy(), platform::ActivationPolicy::Regular);
    EXPECT_TRUE(window->isVisible());
    // The application has to go on when its window is closed or hidden; otherwise there would be
    // nothing left to reopen.
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    window->hide();
}

// The sweep goes through the fake pkill, so no real process is ended. -U keeps it to the user's
// own processes, and -f matches the pattern against the whole command line, not just the program's
// name.
TEST_F(HostTest, TheTerminationSweepEndsCoresByTheAnchoredPattern) {
    AppDelegate delegate({QStringLiteral("QELM")}, [](const QString &) {});
    delegate.applicationWillTerminate();
    const auto calls = toolCalls(QStringLiteral("pkill"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("-U"), QString::number(::getuid()), QStringLiteral("-f"),
                                     CoreProcess::strayPattern()}));
}

TEST_F(HostTest, TheEightPluginsAreRegisteredInOrder) {
    // Compares the order with the generated list. The count after it is fixed at 8, so a plug-in
    // missing from both sides alike is noticed too.
    EXPECT_EQ(window->registeredPlugins(), generatedPluginKeys());
    EXPECT_EQ(window->registeredPlugins().size(), 8);
}

} // namespace
