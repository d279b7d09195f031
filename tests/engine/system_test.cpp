// System proxy chain, TUN permission and the DNS override through fake system tools.

#include "engine_fixture.h"
#include "support/engine_support.h"

#include "services/singbox/admin_rights.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_mac_dns.h"
#include "services/singbox/singbox_service.h"

#include "platform/async.h"
#include "platform/preferences.h"

using json = nlohmann::json;

// Fixture that makes each test start as macOS, with a scripted networksetup that lists two enabled
// services and a disabled one. Wi-Fi has DNS servers of its own and Ethernet has none, so one
// listing leads to both kinds of backup entry. A test that needs another platform or a failing
// tool changes that in its body, before it starts the operation.
class SystemTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Selects the macOS path whatever machine runs the tests. The Linux tests overwrite it
        // afterwards.
        EngineState::osBackend = platform::AdminBackend::MacOS;
        // Of these four lines two are usable: the first is a heading, and the leading asterisk
        // marks Bluetooth PAN as disabled.
        scriptTool("networksetup.-listallnetworkservices.stdout",
                   "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\nEthernet\n");
        scriptTool("networksetup.-getdnsservers.Wi-Fi.stdout", "8.8.8.8\n1.1.1.1\n");
        // With no server set the tool answers with a sentence. It has to become the "__empty__"
        // entry of the backup and must not be kept as an address.
        scriptTool("networksetup.-getdnsservers.Ethernet.stdout", "There aren't any DNS Servers set on Ethernet.\n");
    }
    // A logged call is the tool and its arguments joined by tabs. The prefix is escaped and
    // anchored, so it matches literally and only at the start of a call.
    QStringList callsOf(const QString &prefix) const { return toolCalls().filter(QRegularExpression("^" + QRegularExpression::escape(prefix))); }
};

// One full cycle whose steps build on each other: override, override again, restore, then restore
// with no backup left.
TEST_F(SystemTest, DnsOverrideKeepsTheUsersServersAndPutsThemBack) {
    runTask(SingboxMacDns::apply());
    const auto backup = platform::Preferences::getString("mac_dns_backup");
    ASSERT_TRUE(backup.has_value());
    // Compared as parsed JSON, so spacing and key order cannot fail the test.
    EXPECT_EQ(json::parse(backup->toStdString()), json::parse(R"({"Wi-Fi":["8.8.8.8","1.1.1.1"],"Ethernet":["__empty__"]})"));
    const QString resolver = SingboxMacDns::resolverAddress();
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setdnsservers\tWi-Fi\t" + resolver));
    EXPECT_TRUE(toolCalls().contains("networksetup\t-setdnsservers\tEthernet\t" + resolver));
    EXPECT_TRUE(toolCalls().contains("dscacheutil\t-flushcache"));
    EXPECT_FALSE(toolCalls().join("\n").contains("Bluetooth"));
    EXPECT_TRUE(logged("[SingboxMacDns] system DNS -> " + resolver + " (2 services)"));

    // A second override keeps the first backup even though the servers now read differently.
    scriptTool("networksetup.-getdnsservers.Wi-Fi.stdout", resolver + "\n");
    runTask(SingboxMacDns::apply());
    EXPECT_EQ(platform::Preferences::getString("mac_dns_backup"), backup);

    // Drops the calls of both overrides, so the first two entries below belong to the restore.
    QFile::remove(toolsLogPath());
    runTask(SingboxMacDns::restore());
    // "__empty__" comes back as the word Empty, which clears a service's list. Wi-Fi precedes
    // Ethernet as in the listing, although the names sort the other way round.
    EXPECT_EQ(toolCalls().mid(0, 2), QStringList({"networksetup\t-setdnsservers\tWi-Fi\t8.8.8.8\t1.1.1.1",
                                                  "networksetup\t-setdnsservers\tEthernet\tEmpty"}));
    EXPECT_FALSE(platform::Preferences::getString("mac_dns_backup").has_value());
    EXPECT_TRUE(logged("[SingboxMacDns] system DNS restored (2 services)"));

    // Nothing to restore: no tool runs, nothing is logged.
    QFile::remove(toolsLogPath());
    // The earlier steps logged lines with the same tag, and the last check would find those.
    LogBuffer::instance().clear();
    runTask(SingboxMacDns::restore());
    EXPECT_TRUE(toolCalls().isEmpty());
    EXPECT_FALSE(logged("[SingboxMacDns]"));
}

TEST_F(SystemTest, NoEnabledServicesStoresNothingAndABrokenBackupStays) {
    // The listing text from SetUp is still scripted, so the exit code alone has to stop the
    // override.
    scriptTool("networksetup.-listallnetworkservices.exit", "1");
    runTask(SingboxMacDns::apply());
    EXPECT_FALSE(platform::Preferences::getString("mac_dns_backup").has_value());
    EXPECT_FALSE(logged("[SingboxMacDns]"));

    platform::Preferences::setString("mac_dns_backup", "{not json");
    runTask(SingboxMacDns::restore());
    EXPECT_TRUE(logged("[SingboxMacDns] restore failed: "));
    // The unreadable text must survive the failed restore, unlike a backup that was restored,
    // which is removed.
    EXPECT_TRUE(platform::Preferences::getString("mac_dns_backup").has_value());
}

TEST_F(SystemTest, LinuxLeavesDnsAloneAndSaysSo) {
    // Must come before apply(), since SetUp has already chosen macOS.
    EngineState::osBackend = platform::AdminBackend::Linux;
    runTask(SingboxMacDns::apply());
    EXPECT_TRUE(toolCalls().isEmpty());
    EXPECT_TRUE(logged("[SingboxMacDns] system DNS left as it is"));
    EXPECT_FALSE(platform::Preferences::getString("mac_dns_backup").has_value());
}

// Three operations are started before any is awaited. The order of the logged calls shows that
// they do not interleave.
TEST_F(SystemTest, ProxyChangesRunOneAtATimeInCallOrder) {
    std::vector<bool> announced;
    // Declared after the vector, so it is destroyed first and the connection ends while the vector
    // still exists.
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, &listener,
                     [&announced](bool on) { announced.push_back(on); });
    editRunningCore([](RunningCore &c) { c.mixedPort = 12451; });
    // Slows this query down, so the later operations are requested while an earlier one is still
    // busy.
    scriptTool("networksetup.-getautoproxyurl.sleep", "0.2");
    auto firstClear = SingboxService::clearSystemProxy();  // finds nothing of its own
    auto set = SingboxService::setSystemProxy();
    auto clear = SingboxService::clearSystemProxy();
    editRunningCore([](RunningCore &c) { c.mixedPort = 12452; });  // read when the queued operation runs
    runTask(std::move(firstClear));
    runTask(std::move(set));
    runTask(std::move(clear));
    // Leaves out the -get queries, which change nothing.
    const QStringList calls = callsOf("networksetup\t-set");
    // Setting makes 12 calls: three proxy kinds, two services, an address and a switch for each.
    // Clearing makes 8: four switches for each of two services. The first clear adds none. Port
    // 12452 throughout proves that the port is read late, as 12451 was current when the set was
    // requested.
    const QStringList expected = {
        "networksetup\t-setwebproxy\tWi-Fi\t127.0.0.1\t12452",
        "networksetup\t-setwebproxystate\tWi-Fi\ton",
        "networksetup\t-setwebproxy\tEthernet\t127.0.0.1\t12452",
        "networksetup\t-setwebproxystate\tEthernet\ton",
        "networksetup\t-setsecurewebproxy\tWi-Fi\t127.0.0.1\t12452",
        "networksetup\t-setsecurewebproxystate\tWi-Fi\ton",
        "networksetup\t-setsecurewebproxy\tEthernet\t127.0.0.1\t12452",
        "networksetup\t-setsecurewebproxystate\tEthernet\ton",
        "networksetup\t-setsocksfirewallproxy\tWi-Fi\t127.0.0.1\t12452",
        "networksetup\t-setsocksfirewallproxystate\tWi-Fi\ton",
        "networksetup\t-setsocksfirewallproxy\tEthernet\t127.0.0.1\t12452",
        "networksetup\t-setsocksfirewallproxystate\tEthernet\ton",
        // The clearing, queued while the setting ran, puts back what was there before.
        "networksetup\t-setwebproxystate\tWi-Fi\toff",
        "networksetup\t-setsecurewebproxystate\tWi-Fi\toff",
        "networksetup\t-setsocksfirewallproxystate\tWi-Fi\toff",
        "networksetup\t-setautoproxystate\tWi-Fi\toff",
        "networksetup\t-setwebproxystate\tEthernet\toff",
        "networksetup\t-setsecurewebproxystate\tEthernet\toff",
        "networksetup\t-setsocksfirewallproxystate\tEthernet\toff",
        "networksetup\t-setautoproxystate\tEthernet\toff",
    };
    EXPECT_EQ(calls.join("\n").toStdString(), expected.join("\n").toStdString());
    // Clearing what was off already is no change; the set and the clear are.
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_EQ(announced, std::vector<bool>({true, false}));
}

TEST_F(SystemTest, AFailedSetReachesItsCallerAndTheNextChangeStillRuns) {
    // The web proxy is set before the secure-web one fails: the clearing takes it back.
    scriptTool("networksetup.-setsecurewebproxy.exit", "4");
    auto set = SingboxService::setSystemProxy();
    // Requested before the failure is seen, so it shows that a failed operation does not block the
    // queue.
    auto clear = SingboxService::clearSystemProxy();
    EXPECT_THROW(runTask(std::move(set)), std::exception);
    EXPECT_FALSE(EngineState::instance().systemProxyOn()) << "a failed set is not recorded";
    runTask(std::move(clear));
    EXPECT_TRUE(callsOf("networksetup\t-setwebproxystate\tWi-Fi\toff").size() == 1);
}

TEST_F(SystemTest, AFailedClearLeavesTheProxyRecordedOn) {
    runEngine(SingboxService::setSystemProxy());
    // Without this the last check could not tell a kept record from one that was never made.
    ASSERT_TRUE(EngineState::instance().systemProxyOn());
    // Auto-proxy is the last switch turned off for a service, so the failure comes after other
    // switches have been changed.
    scriptTool("networksetup.-setautoproxystate.exit", "4");
    EXPECT_THROW(runEngine(SingboxService::clearSystemProxy()), std::exception);
    EXPECT_TRUE(EngineState::instance().systemProxyOn());
}

TEST_F(SystemTest, LinuxProxyUsesGsettings) {
    EngineState::osBackend = platform::AdminBackend::Linux;
    editRunningCore([](RunningCore &c) { c.mixedPort = 12453; });
    runEngine(SingboxService::setSystemProxy());
    runEngine(SingboxService::clearSystemProxy());
    const QStringList calls = callsOf("gsettings");
    EXPECT_TRUE(calls.contains("gsettings\tset\torg.gnome.system.proxy.socks\tport\t12453"));
    EXPECT_TRUE(calls.contains("gsettings\tset\torg.gnome.system.proxy.http\thost\t'127.0.0.1'"));
    // Switching the mode off has to be the final call. The checks above do not look at order.
    EXPECT_EQ(calls.last(), "gsettings\tset\torg.gnome.system.proxy\tmode\t'none'");
}

TEST_F(SystemTest, TunPermissionAsksTheHostWithTheCorePath) {
    runEngine(SingboxService::setTunPermission());
    runEngine(SingboxService::clearTunPermission());
    ASSERT_EQ(host->callsOf("setTunPermission").size(), 1u);
    EXPECT_EQ(host->callsOf("setTunPermission")[0].arguments,
              json({{"binaryPath", SingboxBinary::resolveRunnableBinaryPath().toStdString()}}));
    EXPECT_EQ(host->callsOf("clearTunPermission").size(), 1u);
    // Replaces the host's answer from here on. The call counts were checked above, before these
    // extra calls.
    host->overrides["setTunPermission"] = [](const platform::MethodCall &, const platform::MethodResult &r) {
        r.error("AUTH_CANCELLED", "用户取消了授权");
    };
    // A try block instead of EXPECT_THROW, because the error code has to be read from the
    // exception. FAIL catches the case where nothing is thrown.
    try {
        runEngine(SingboxService::setTunPermission());
        FAIL() << "expected the host's error";
    } catch (const platform::PlatformException &e) {
        EXPECT_EQ(e.code(), "AUTH_CANCELLED");
    }
    // The host could not ask anybody: the cause, in the user's language.
    host->overrides["setTunPermission"] = [](const platform::MethodCall &, const platform::MethodResult &r) {
        // The third argument carries the cause. It selects noAuthority below and with it a
        // translated message, so the raw English text does not reach the user.
        r.error("ADMIN_UNAVAILABLE", "Error getting authority: Error initializing authority", "no_authority");
    };
    try {
        runEngine(SingboxService::setTunPermission());
        FAIL() << "expected the cause";
    } catch (const AdminRightsUnavailableError &e) {
        EXPECT_EQ(e.problem(), platform::AdminPromptProblem::noAuthority);
        EXPECT_EQ(e.message(), translate("singbox.admin_no_polkit"));
    }
}
