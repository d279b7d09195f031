// The system proxy against the user's own settings, on each desktop: the fake settings
// tools keep what is written, so a test reads the settings back as the desktop would.

#include "engine_fixture.h"
#include "support/engine_support.h"

#include "services/singbox/singbox_service.h"

#include "platform/command_runner.h"
#include "platform/os/system_proxy.h"
#include "platform/preferences.h"

namespace {

using platform::AdminBackend;
using platform::ProxyDesktop;

// Trimming drops the newline the tools print, so results can be compared with plain text such as
// 'none'.
QString run(const QString &tool, const QStringList &args) {
    return runTask(platform::CommandRunner::run(tool, args)).stdOut.trimmed();
}

// What the desktop's settings hold, as one text.
QString settingsOf(ProxyDesktop desktop) {
    QStringList out;
    switch (desktop) {
    case ProxyDesktop::Gnome:
        // Gives seven lines: the mode, then host and port for http, https and socks. Port directly
        // follows host, which is why the expected address for this desktop spans two lines.
        out << run("gsettings", {"get", "org.gnome.system.proxy", "mode"});
        for (const char *kind : {"http", "https", "socks"})
            for (const char *key : {"host", "port"})
                out << run("gsettings", {"get", QStringLiteral("org.gnome.system.proxy.") + kind, key});
        break;
    case ProxyDesktop::Kde:
        for (const char *key : {"ProxyType", "httpProxy", "httpsProxy", "socksProxy"})
            out << run("kreadconfig5", {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
        break;
    case ProxyDesktop::MacOS:
        for (const char *service : {"Wi-Fi", "Ethernet"})
            for (const char *verb : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy", "-getautoproxyurl"}) {
                // A kind that is off may keep its last server; only what is on counts.
                const QString shown = run("networksetup", {verb, service});
                // Example: after a web proxy is switched off, its old server may still be printed;
                // reading it as "off" keeps the before and after texts equal.
                out << (shown.contains("Enabled: Yes") ? shown : QStringLiteral("off"));
            }
        break;
    case ProxyDesktop::Unsupported: break;
    }
    return out.join('\n');
}

// One row per desktop, so the same test body runs against each tool set and differs only in these
// values.
struct DesktopCase {
    const char *name;
    AdminBackend backend;
    const char *session;  // XDG_CURRENT_DESKTOP
    ProxyDesktop desktop;
    // The user's own proxy, set through the desktop's tool.
    std::vector<std::pair<QString, QStringList>> userSettings;
    QString ownAddressShown;  // how the application's address reads in settingsOf
};

// Each row gives the user settings that differ from the tools' defaults, so a restore that merely
// switched the proxy off would not match. GNOME ends in mode 'auto' with an http host also set,
// and macOS has a web proxy on one service and a PAC address on the other.
std::vector<DesktopCase> desktopCases() {
    const QStringList kde{"--file", "kioslaverc", "--group", "Proxy Settings", "--key"};
    return {
        {"gnome", AdminBackend::Linux, "ubuntu:GNOME", ProxyDesktop::Gnome,
         {{"gsettings", {"set", "org.gnome.system.proxy.http", "host", "'proxy.corp'"}},
          {"gsettings", {"set", "org.gnome.system.proxy.http", "port", "3128"}},
          {"gsettings", {"set", "org.gnome.system.proxy", "mode", "'auto'"}}},
         "'127.0.0.1'\n12455"},
        {"kde", AdminBackend::Linux, "KDE", ProxyDesktop::Kde,
         {{"kwriteconfig5", QStringList(kde) << "httpProxy" << "http://proxy.corp 3128"},
          {"kwriteconfig5", QStringList(kde) << "ProxyType" << "1"}},
         "http://127.0.0.1 12455"},
        {"macos", AdminBackend::MacOS, "", ProxyDesktop::MacOS,
         {{"networksetup", {"-setwebproxy", "Wi-Fi", "proxy.corp", "3128"}},
          {"networksetup", {"-setautoproxyurl", "Ethernet", "http://pac.corp/proxy.pac"}}},
         "Server: 127.0.0.1\nPort: 12455"},
    };
}

class SystemProxyTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The listing has a heading line and a starred, disabled service, both of which the
        // program must cope with; settingsOf reads only Wi-Fi and Ethernet.
        scriptTool("networksetup.-listallnetworkservices.stdout",
                   "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\nEthernet\n");
        // Plasma 5's tools only.
        scriptTool("kwriteconfig6.exit", "127");
        // 127 is the shell's status for a command that cannot be found, so the version 6 tools
        // look absent.
        scriptTool("kreadconfig6.exit", "127");
    }

    // The user's settings go through the same fake tools and therefore land in the tools' log. A
    // test that checks changes() removes that log first.
    void useDesktop(const DesktopCase &c) {
        EngineState::osBackend = c.backend;
        env_.set("XDG_CURRENT_DESKTOP", QByteArray(c.session));
        env_.set("KDE_SESSION_VERSION", QByteArray("5"));
        for (const auto &[tool, args] : c.userSettings) run(tool, args);
    }

    // Keeps only the calls that write. The log separates arguments with tabs, so "gsettings\tset"
    // matches a set but not a get, and "kwriteconfig" matches both Plasma versions.
    QStringList changes() const {
        return toolCalls().filter(QRegularExpression("^(gsettings\tset|kwriteconfig|networksetup\t-set)"));
    }

    ScopedEnv env_;
};

TEST_F(SystemProxyTest, TheUsersOwnProxySurvivesStartUpAndComesBackAfterTheApplications) {
    for (const DesktopCase &c : desktopCases()) {
        SCOPED_TRACE(c.name);
        // The desktops share one test body, so the engine's state and the preferences, where an
        // earlier round could have left something, are cleared for each.
        SingboxService::resetForTesting();
        platform::Preferences::clear();
        useDesktop(c);
        const QString before = settingsOf(c.desktop);
        // Drops the calls made by useDesktop and settingsOf, so that changes() below sees only
        // what the engine does.
        QFile::remove(toolsLogPath());

        // Start-up clears the system proxy: the user's own settings stay untouched.
        runEngine(SingboxService::clearSystemProxy());
        // Checked before settingsOf runs again, and separately from it: writing the same values
        // back would leave the text equal but still show up here.
        EXPECT_TRUE(changes().isEmpty()) << changes().join('\n').toStdString();
        EXPECT_EQ(settingsOf(c.desktop), before);

        editRunningCore([](RunningCore &core) { core.mixedPort = 12455; });
        runEngine(SingboxService::setSystemProxy());
        EXPECT_TRUE(settingsOf(c.desktop).contains(c.ownAddressShown)) << settingsOf(c.desktop).toStdString();
        // Remembered on disk before anything changed: a crash now still gets them back.
        EXPECT_TRUE(platform::SystemProxy::backupKey.exists());

        // A second set (a new port after a restart) keeps the user's settings as the ones to restore.
        editRunningCore([](RunningCore &core) { core.mixedPort = 12456; });
        runEngine(SingboxService::setSystemProxy());

        runEngine(SingboxService::clearSystemProxy());
        // Equality with the text from before the first set proves that every value settingsOf
        // reads came back, not just the mode.
        EXPECT_EQ(settingsOf(c.desktop), before);
        EXPECT_FALSE(platform::SystemProxy::backupKey.exists());
    }
}

// Once the user has replaced the application's address, the remembered settings are out of date,
// and restoring them would undo the user's choice.
TEST_F(SystemProxyTest, SettingsTheUserChangedMeanwhileAreLeftAlone) {
    const DesktopCase c = desktopCases()[0];
    useDesktop(c);
    editRunningCore([](RunningCore &core) { core.mixedPort = 12450; });
    runEngine(SingboxService::setSystemProxy());
    run("gsettings", {"set", "org.gnome.system.proxy.http", "host", "'other.corp'"});
    // The https and socks hosts are emptied as well, so none of the three hosts still holds the
    // application's address.
    run("gsettings", {"set", "org.gnome.system.proxy.https", "host", "''"});
    run("gsettings", {"set", "org.gnome.system.proxy.socks", "host", "''"});
    const QString changed = settingsOf(c.desktop);

    runEngine(SingboxService::clearSystemProxy());
    EXPECT_EQ(settingsOf(c.desktop), changed);
    // The backup is dropped even though it was not restored; kept, it could bring back old
    // settings at a later clear.
    EXPECT_FALSE(platform::SystemProxy::backupKey.exists());
}

TEST_F(SystemProxyTest, WithoutRememberedSettingsTheApplicationsOwnAreSwitchedOff) {
    // A proxy left on the application's port by a run that remembered nothing.
    const DesktopCase c = desktopCases()[0];
    // Leaves mode 'auto' and port 3128 behind; the calls below overwrite both, with the mode last.
    useDesktop(c);
    run("gsettings", {"set", "org.gnome.system.proxy.http", "host", "'127.0.0.1'"});
    run("gsettings", {"set", "org.gnome.system.proxy.http", "port", "12469"});
    run("gsettings", {"set", "org.gnome.system.proxy", "mode", "'manual'"});
    runEngine(SingboxService::clearSystemProxy());
    EXPECT_EQ(run("gsettings", {"get", "org.gnome.system.proxy", "mode"}), "'none'");

    // A loopback proxy outside the application's ports is someone else's.
    run("gsettings", {"set", "org.gnome.system.proxy.http", "port", "7890"});
    run("gsettings", {"set", "org.gnome.system.proxy", "mode", "'manual'"});
    runEngine(SingboxService::clearSystemProxy());
    EXPECT_EQ(run("gsettings", {"get", "org.gnome.system.proxy", "mode"}), "'manual'");
}

TEST_F(SystemProxyTest, PlasmaIsSetThroughItsOwnToolsAndRunningApplicationsAreTold) {
    useDesktop(desktopCases()[1]);
    // Has to follow useDesktop, which sets the version to 5.
    env_.set("KDE_SESSION_VERSION", QByteArray("6"));
    // Removing the scripted exit codes makes the version 6 tools available again after SetUp hid
    // them.
    QFile::remove(scriptDir() + "/kwriteconfig6.exit");
    QFile::remove(scriptDir() + "/kreadconfig6.exit");
    editRunningCore([](RunningCore &core) { core.mixedPort = 12451; });
    runEngine(SingboxService::setSystemProxy());
    const QStringList calls = toolCalls();
    EXPECT_TRUE(calls.contains("kwriteconfig6\t--file\tkioslaverc\t--group\tProxy Settings\t--key\tsocksProxy\t"
                               "socks://127.0.0.1 12451"))
        << calls.join('\n').toStdString();
    // The signal must be the last call: applications read the file again when it arrives, so a
    // value written later would go unnoticed.
    EXPECT_EQ(calls.last(), "dbus-send\t--session\t--type=signal\t/KIO/Scheduler\t"
                            "org.kde.KIO.Scheduler.reparseSlaveConfiguration\tstring:");
    EXPECT_TRUE(calls.filter(QRegularExpression("^gsettings")).isEmpty());
}

TEST_F(SystemProxyTest, OtherDesktopsAreNotSupportedAndNothingRuns) {
    EngineState::osBackend = AdminBackend::Linux;
    env_.set("XDG_CURRENT_DESKTOP", QByteArray("XFCE"));
    // Both operations have the same signature, so one loop can call them through pointers and hold
    // them to the same refusal.
    for (auto op : {&SingboxService::setSystemProxy, &SingboxService::clearSystemProxy}) {
        try {
            runTask(op());
            ADD_FAILURE() << "reported success";
        } catch (const std::exception &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("not supported")) << e.what();
        }
    }
    // The refusal has to come before any tool is started, reads included, hence the check on the
    // whole log and not on changes().
    EXPECT_TRUE(toolCalls().isEmpty()) << toolCalls().join('\n').toStdString();
}

// Needs no fixture, because the desktop is worked out from environment variables and the backend
// without running a tool.
TEST(ProxyDesktopDetection, FollowsTheSessionsEnvironment) {
    struct Case {
        const char *current;
        const char *session;
        const char *kdeFull;
        ProxyDesktop expected;
    };
    // The rows fix the precedence. XDG_CURRENT_DESKTOP decides when set, so XFCE with a "gnome"
    // session is Unsupported; only without it does DESKTOP_SESSION count, and KDE_FULL_SESSION is
    // enough when both are missing. Lists such as "Budgie:GNOME" match on one of their parts.
    const Case cases[] = {
        {"ubuntu:GNOME", nullptr, nullptr, ProxyDesktop::Gnome},
        {"X-Cinnamon", nullptr, nullptr, ProxyDesktop::Gnome},
        {"Budgie:GNOME", nullptr, nullptr, ProxyDesktop::Gnome},
        {"KDE", nullptr, nullptr, ProxyDesktop::Kde},
        {"XFCE", "gnome", nullptr, ProxyDesktop::Unsupported},
        {"LXQt", nullptr, nullptr, ProxyDesktop::Unsupported},
        {nullptr, "plasma", nullptr, ProxyDesktop::Kde},
        {nullptr, nullptr, "true", ProxyDesktop::Kde},
        {nullptr, "gnome-xorg", nullptr, ProxyDesktop::Gnome},
        {nullptr, nullptr, nullptr, ProxyDesktop::Unsupported},
    };
    for (const Case &c : cases) {
        ScopedEnv env;
        // A null pointer becomes an empty optional and not an empty string, which keeps "not set"
        // distinct from "set to nothing".
        auto opt = [](const char *v) { return v ? std::optional<QByteArray>(QByteArray(v)) : std::nullopt; };
        env.set("XDG_CURRENT_DESKTOP", opt(c.current));
        env.set("DESKTOP_SESSION", opt(c.session));
        env.set("KDE_FULL_SESSION", opt(c.kdeFull));
        EXPECT_EQ(platform::SystemProxy::desktop(AdminBackend::Linux), c.expected)
            << (c.current ? c.current : "-") << " " << (c.session ? c.session : "-");
    }
    // Asked outside the loop's ScopedEnv, so the answer must follow from the backend whatever
    // desktop variables the test machine has.
    EXPECT_EQ(platform::SystemProxy::desktop(AdminBackend::MacOS), ProxyDesktop::MacOS);
}

} // namespace
