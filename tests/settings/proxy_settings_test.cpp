// The advanced proxy settings: the address row asks the engine whether the core runs,
// LAN sharing with its warning and restart, launch at login, the helper's install and
// removal (the removal through the real administrator prompt of the fake tools), and
// the rule-set update's reports.
#include "settings_fixture.h"

#include "components/app_switch.h"
#include "platform/preferences.h"
#include "components/pressable.h"
#include "models/routing_rule.h"
#include "platform/navigation.h"
#include "screens/dash/settings/proxy_settings_page.h"
#include "screens/dash/settings/routing_rules_page.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_errors.h"
#include "services/launch_at_login.h"
#include "platform/async.h"

#include <QDir>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

QCoro::Task<bool> answer(bool value) { co_return value; }

} // namespace

class ProxySettingsTest : public SettingsTest {
protected:
    void TearDown() override {
        page.reset();
        SingboxDaemon::resetForTesting();
        if (!oldPath.isEmpty()) qputenv("PATH", oldPath);
        qunsetenv("QELM_SYSTEM_ROOT");
        qunsetenv("FAKE_TOOLS_SCRIPT");
        qunsetenv("FAKE_TOOLS_LOG");
        SettingsTest::TearDown();
    }

    // A core on port 12450 that runs or not; the helper installed or not; each call
    // counted.
    ProxySettingsOps ops() {
        ProxySettingsOps o;
        o.isRunning = [this] { return answer(running); };
        o.restartCore = [this]() -> QCoro::Task<bool> {
            ++restarts;
            co_return restartOk;
        };
        o.mixedPort = [] { return 12450; };
        o.tunMode = [this] { return tun; };
        o.helperInstalled = [this] { return answer(installed); };
        o.helperCoreOutdated = [this] { return answer(outdated); };
        o.installHelper = [this]() -> QCoro::Task<void> {
            ++installs;
            auto wait = platform::delay(std::chrono::milliseconds(50));
            co_await std::move(wait);
            if (!installError.isEmpty()) throw SingboxError(installError);
            installed = true;
        };
        o.uninstallHelper = [] { return SingboxDaemon::uninstall(); };
        o.launchAtLogin = [this] { return answer(launch); };
        o.setLaunchAtLogin = [](bool) -> QCoro::Task<void> {
            throw LaunchAtLoginException(QStringLiteral("no autostart folder"));
            co_return;
        };
        o.ruleSetDate = [] { return std::optional<QDateTime>(QDateTime(QDate(2026, 3, 7), QTime(10, 0))); };
        o.updateRuleSets = [this](std::optional<int> port) -> QCoro::Task<RuleSetUpdateResult> {
            ruleSetPort = port;
            co_return ruleSets;
        };
        o.localAddress = [this] { return localAddress; };
        return o;
    }
    ProxySettingsPage *open() {
        page = std::make_unique<ProxySettingsPage>([this] { ++refreshes; }, ops());
        toasts.watch(page->state());
        EXPECT_TRUE(waitUntil([&] { return page->state()->helperInstalled().has_value() && page->state()->launchAtLogin().has_value(); }));
        return page.get();
    }
    // The real helper client with the fake administrator prompt.
    void useFakePrompt(const QByteArray &kind, const QByteArray &value) {
        oldPath = qgetenv("PATH");
        const QString scripts = env.path() + "/script";
        QDir().mkpath(scripts);
        QFile f(scripts + "/pkexec." + kind);
        f.open(QIODevice::WriteOnly);
        f.write(value);
        f.close();
        qputenv("PATH", pathWithFakeTools(env.path() + "/bin", {"pkexec", "systemctl"}, oldPath));
        qputenv("FAKE_TOOLS_SCRIPT", scripts.toUtf8());
        qputenv("FAKE_TOOLS_LOG", (env.path() + "/tools.log").toUtf8());
        qputenv("QELM_SYSTEM_ROOT", (env.path() + "/root").toUtf8());
    }
    int promptCalls() const {
        QFile f(env.path() + "/tools.log");
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(f.readAll().count("pkexec\t"));
    }

    std::unique_ptr<ProxySettingsPage> page;
    bool running = false, restartOk = true, tun = false, installed = false, outdated = false, launch = false;
    int restarts = 0, installs = 0, refreshes = 0;
    QString installError;
    std::optional<QString> localAddress;
    RuleSetUpdateResult ruleSets;
    std::optional<std::optional<int>> ruleSetPort;
    QByteArray oldPath;
};

TEST_F(ProxySettingsTest, AddressFollowsTheEngineAndLanSharing) {
    ProxySettingsPage *p = open();
    ProxySettingsState *s = p->state();
    EXPECT_EQ(p->addressLabel()->text(), tr("settings.not_running"));
    running = true;
    runTask(s->refresh());
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(p->addressLabel()->text().startsWith(QStringLiteral("127.0.0.1:12450")));
    platform::Preferences::setBool(QStringLiteral("allow_lan"), true);
    runTask(s->loadAllowLan());
    EXPECT_EQ(s->mixedAddress(), QStringLiteral("0.0.0.0:12450"));
    localAddress = QStringLiteral("192.168.1.20");
    runTask(s->resolveLocalIp());
    EXPECT_EQ(s->mixedAddress(), QStringLiteral("192.168.1.20:12450"));
}

TEST_F(ProxySettingsTest, LanSharingWarnsAndRestartsOnlyARunningCore) {
    ProxySettingsState *s = open()->state();
    runTask(s->setAllowLan(true));
    EXPECT_EQ(platform::Preferences::getBool(QStringLiteral("allow_lan")), true);
    EXPECT_EQ(restarts, 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.items[0].first, ToastKind::warning);
    EXPECT_EQ(toasts.items[0].second, tr("settings.allow_lan_warning"));

    running = true;
    runTask(s->setAllowLan(false));
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("settings.lan_disabled")));
    restartOk = false;
    runTask(s->setAllowLan(true));
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("routing.apply_failed")));
    EXPECT_TRUE(s->allowLan());
}

TEST_F(ProxySettingsTest, LaunchAtLoginRefusedReturnsToTheHostsAnswer) {
    ProxySettingsPage *p = open();
    runTask(p->state()->setLaunchAtLogin(true));
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("settings.launch_at_login_failed", {"no autostart folder"})));
    EXPECT_EQ(p->state()->launchAtLogin(), false);
    EXPECT_FALSE(p->launchSwitch()->isOn());
}

TEST_F(ProxySettingsTest, HelperRowFollowsItsState) {
    struct Case {
        bool tun, installed, outdated;
        const char *status, *button;
        bool enabled;
    };
    const std::vector<Case> cases{
        {true, true, false, "settings.service_disconnect_first", "settings.service_uninstall", false},
        {true, false, false, "settings.service_desc_missing", "settings.service_install", true},
        {false, true, true, "settings.service_core_outdated", "settings.service_update", true},
        {false, true, false, "settings.service_desc_installed", "settings.service_uninstall", true},
    };
    for (const Case &c : cases) {
        tun = c.tun;
        installed = c.installed;
        outdated = c.outdated;
        ProxySettingsPage *p = open();
        EXPECT_EQ(p->helperStatus()->text(), tr(c.status)) << c.status;
        EXPECT_EQ(p->helperButton()->text(), tr(c.button)) << c.status;
        EXPECT_EQ(p->helperButton()->isEnabled(), c.enabled) << c.status;
    }
}

TEST_F(ProxySettingsTest, InstallRunsOnceAndACancelledPromptChangesNothing) {
    ProxySettingsState *s = open()->state();
    platform::spawn(s->installService());
    platform::spawn(s->installService()); // a second tap while busy
    ASSERT_TRUE(waitUntil([&] { return !s->helperBusy(); }, 10s));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(s->helperInstalled(), true);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("settings.service_installed_toast")));

    installed = false;
    installError = tr("singbox.auth_cancelled");
    runTask(s->installService());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("singbox.auth_cancelled")));
    EXPECT_EQ(s->helperInstalled(), false); // reloaded from the helper
}

TEST_F(ProxySettingsTest, RemovalGoesThroughTheAdministratorPrompt) {
    installed = true;
    useFakePrompt("exit", "126");
    ProxySettingsState *s = open()->state();
    runTask(s->uninstallService());
    EXPECT_EQ(promptCalls(), 1);
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("singbox.auth_cancelled")));
    EXPECT_FALSE(platform::Preferences::getBool(QStringLiteral("daemon_prompt_declined")).has_value());
    EXPECT_EQ(s->helperInstalled(), true);

    QFile::remove(env.path() + "/script/pkexec.exit");
    useFakePrompt("exec", "");
    runTask(s->uninstallService());
    EXPECT_EQ(promptCalls(), 2);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("settings.service_uninstalled_toast")));
    EXPECT_EQ(platform::Preferences::getBool(QStringLiteral("daemon_prompt_declined")), true);
    EXPECT_EQ(s->helperInstalled(), false);
}

TEST_F(ProxySettingsTest, RuleSetUpdateReports) {
    ProxySettingsPage *p = open();
    ProxySettingsState *s = p->state();
    EXPECT_EQ(ProxySettingsState::fmtDate(*s->ruleSetDate()), QStringLiteral("2026-03-07"));
    struct Case {
        RuleSetUpdateResult result;
        ToastKind kind;
        QString text;
    };
    RuleSetUpdateResult allFailed, updated, same, partial;
    allFailed.failed = {{"geoip-cn", "timeout"}, {"geosite-cn", "404"}};
    updated.updated = {"geoip-cn", "geosite-cn"};
    same.unchanged = {"geoip-cn", "geosite-cn"};
    partial.unchanged = {"geoip-cn"};
    partial.failed = {{"geosite-cn", "404"}};
    const std::vector<Case> cases{
        {allFailed, ToastKind::error, translate("ruleset.failed", {"timeout"})},
        {updated, ToastKind::success, translate("ruleset.updated", {"2"})},
        {same, ToastKind::info, tr("ruleset.up_to_date")},
        {partial, ToastKind::warning, translate("ruleset.partial", {"geosite-cn"})},
    };
    for (const Case &c : cases) {
        ruleSets = c.result;
        runTask(s->updateRuleSets());
        EXPECT_TRUE(toasts.has(c.kind, c.text)) << c.text.toStdString();
        // The row keeps saying what failed, not a date, until an update gets them all.
        const QString failed = c.result.failed.keys().join(QStringLiteral(", "));
        const QString row = failed.isEmpty() ? translate("ruleset.date", {QStringLiteral("2026-03-07")})
                                             : translate("ruleset.row_failed");
        EXPECT_TRUE(p->ruleSetLabel()->text().startsWith(row)) << p->ruleSetLabel()->text().toStdString();
        EXPECT_EQ(p->ruleSetLabel()->toolTip(), failed);
    }
    // Core stopped: direct downloads.
    ASSERT_TRUE(ruleSetPort.has_value());
    EXPECT_FALSE(ruleSetPort->has_value());
    running = true;
    runTask(s->updateRuleSets());
    EXPECT_EQ(*ruleSetPort, std::optional<int>(12450));
    EXPECT_FALSE(s->ruleSetUpdating());
}

TEST_F(ProxySettingsTest, TheEntryCountsAreReadAgainWhenTheirPageCloses) {
    platform::Navigator nav;
    nav.resize(400, 760);
    nav.setHome(new QWidget);
    nav.show();
    auto *advanced = new ProxySettingsPage({}, ops());
    nav.push(advanced);
    ASSERT_TRUE(waitUntil([&] { return advanced->state()->helperInstalled().has_value(); }));
    EXPECT_EQ(advanced->state()->ruleCount(), 0);

    // The routing-rule entry opens its page; a rule is added there.
    Pressable *entry = nullptr;
    for (Pressable *p : advanced->findChildren<Pressable *>())
        for (QLabel *l : p->findChildren<QLabel *>())
            if (l->text() == translate("routing.entry_desc")) entry = p;
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    auto *rules = qobject_cast<RoutingRulesPage *>(nav.top());
    ASSERT_NE(rules, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !rules->state()->loading(); }));
    RoutingRule rule;
    rule.type = "domain";
    rule.value = "a.example";
    runTask(RoutingRuleStore::save({rule}));
    EXPECT_EQ(advanced->state()->ruleCount(), 0);

    // Back on the advanced page, the count is the stored one.
    rules->backButton()->click();
    ASSERT_TRUE(waitUntil([&] { return nav.top() == advanced; }));
    ASSERT_TRUE(waitUntil([&] { return advanced->state()->ruleCount() == 1; }));
}
