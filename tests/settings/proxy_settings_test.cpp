// The advanced proxy settings: the address row follows the engine's phase (with its copy
// icon, also through a LAN restart), the pull that refreshes the page,
// LAN sharing with its warning and restart, launch at login, the helper's install and
// removal (the removal through the real administrator prompt of the fake tools), and
// the rule-set update's reports.
#include "settings_fixture.h"

#include "components/app_switch.h"
#include "platform/preferences.h"
#include "components/pressable.h"
#include "components/pull_refresh.h"
#include "models/routing_rule.h"
#include "platform/navigation.h"
#include "screens/dash/settings/proxy/proxy_settings_page.h"
#include "screens/dash/settings/proxy/routing_rules_page.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_errors.h"
#include "services/launch_at_login.h"
#include "platform/async.h"

#include <QDir>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

namespace {

// Wheels `viewport` up by `notches` (a pull at the top of a pull-to-refresh list).
void wheelUp(QWidget *viewport, int notches) {
    // Qt counts 120 as one wheel step and a positive y as scrolling up. Each step is sent as its
    // own event and handled before sendEvent returns, so the event can live on the stack.
    for (int i = 0; i < notches; ++i) {
        QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::ScrollUpdate, false);
        QApplication::sendEvent(viewport, &event);
    }
}

} // namespace

// Builds the page over the scripted engine of the base fixture. A test sets the engine's answers
// first, then opens the page or runs one of its tasks, and reads the result from the state, the
// widgets and the recorded toasts.
class ProxySettingsTest : public SettingsTest {
protected:
    void TearDown() override {
        // The page goes first because it was built on the engine and the connection, which the
        // later steps and the base class take down.
        page.reset();
        SingboxDaemon::resetForTesting();
        // The saved path is filled by useFakePrompt alone; for the other tests it is empty and
        // PATH is left as it is.
        if (!oldPath.isEmpty()) qputenv("PATH", oldPath);
        qunsetenv("QELM_SYSTEM_ROOT");
        qunsetenv("FAKE_TOOLS_SCRIPT");
        qunsetenv("FAKE_TOOLS_LOG");
        SettingsTest::TearDown();
    }

    // A core on port 12450 that runs or not (in enhanced mode or not); the helper
    // installed or not; its removal the engine's own.
    void SetUp() override {
        SettingsTest::SetUp();
        engine.ruleSetDay = QDateTime(QDate(2026, 3, 7), QTime(10, 0));
        // The delay keeps an installation in progress long enough for a second tap to arrive while
        // the first is still busy.
        engine.step(QStringLiteral("installHelper")).delay = std::chrono::milliseconds(50);
        // No count is given, so the refusal holds for the whole test and not just for one call.
        engine.fail(QStringLiteral("setLaunchAtLogin"), LaunchAtLoginException(QStringLiteral("no autostart folder")));
        connection();
        // Lets the removal run the engine's real code, which is what leads to the administrator
        // prompt. The other scripted steps keep their canned answers.
        engine.real << QStringLiteral("uninstallHelper");
        // The core's description is read, changed and set back as a whole, so fields other than
        // the port keep their values. setTun works the same way, which is why the port survives
        // it.
        RunningCore core = EngineState::instance().core();
        core.mixedPort = 12450;
        EngineState::instance().setCore(core);
    }
    void setTun(bool on) {
        RunningCore core = EngineState::instance().core();
        core.tun = on;
        EngineState::instance().setCore(core);
    }
    // The counts run on from the start of the test, so a later check expects the total so far and
    // not the calls since the last check.
    int restarts() const { return engine.count("restart"); }
    int installs() const { return engine.count("installHelper"); }

    // Builds a new page and waits until it has its first answers. The new page replaces the one
    // held by the fixture, so pointers from an earlier call are invalid afterwards.
    ProxySettingsPage *open() {
        // The callback stands for the settings tab behind the page; counting it shows when the
        // page asks that tab to reload.
        page = std::make_unique<ProxySettingsPage>(connection(), engine, [this] { ++refreshes; });
        toasts.watch(page->state());
        // Both values are empty until the host has answered, so waiting for them to be filled
        // keeps a test from reading the state before loading. An answer of false also ends the
        // wait.
        waitUntil([&] { return page->state()->helperInstalled().has_value() && page->state()->launchAtLogin().has_value(); });
        return page.get();
    }
    // The real helper client with the fake administrator prompt.
    void useFakePrompt(const QByteArray &kind, const QByteArray &value) {
        oldPath = qgetenv("PATH");
        const QString scripts = env.path() + "/script";
        QDir().mkpath(scripts);
        // The answer is a file named after the tool and the kind: "exit" with "126" writes
        // script/pkexec.exit containing 126.
        QFile f(scripts + "/pkexec." + kind);
        f.open(QIODevice::WriteOnly);
        f.write(value);
        // Closing writes out the buffered bytes, so the tool finds the whole answer when it
        // starts.
        f.close();
        qputenv("PATH", pathWithFakeTools(env.path() + "/bin", {"pkexec", "systemctl"}, oldPath));
        qputenv("FAKE_TOOLS_SCRIPT", scripts.toUtf8());
        qputenv("FAKE_TOOLS_LOG", (env.path() + "/tools.log").toUtf8());
        qputenv("QELM_SYSTEM_ROOT", (env.path() + "/root").toUtf8());
    }
    int promptCalls() const {
        QFile f(env.path() + "/tools.log");
        // The log appears with the first call of a tool, so a file that cannot be opened counts as
        // no calls.
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(f.readAll().count("pkexec\t"));
    }

    std::unique_ptr<ProxySettingsPage> page;
    // These references are other names for the engine's own fields: "installed = true" changes
    // what the engine answers next. The page does not learn of it until it asks again.
    bool &restartOk = engine.restartResult;
    bool &installed = engine.helper;
    bool &outdated = engine.helperOutdated;
    std::optional<QString> &localAddress = engine.lan;
    RuleSetUpdateResult &ruleSets = engine.ruleSets;
    int refreshes = 0;
    QByteArray oldPath;
};

TEST_F(ProxySettingsTest, AddressFollowsTheEngineAndLanSharing) {
    ProxySettingsPage *p = open();
    ProxySettingsState *s = p->state();
    EXPECT_EQ(p->addressLabel()->text(), tr("settings.not_running"));
    running = true;
    // The refresh also calls the callback once. Opening the page did not, otherwise the count
    // would be 2.
    runTask(s->refresh());
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(p->addressLabel()->text().startsWith(QStringLiteral("127.0.0.1:12450")));
    platform::Preferences::setBool(QStringLiteral("allow_lan"), true);
    // The preference was written behind the page's back, so the state has to load it before the
    // address can change.
    runTask(s->loadAllowLan());
    EXPECT_EQ(s->mixedAddress(), QStringLiteral("0.0.0.0:12450"));
    localAddress = QStringLiteral("192.168.1.20");
    runTask(s->resolveLocalIp());
    EXPECT_EQ(s->mixedAddress(), QStringLiteral("192.168.1.20:12450"));
}

TEST_F(ProxySettingsTest, TheAddressStaysWhileLanSharingRestartsTheCore) {
    // The engine's restart stops the core and starts it again on the same ports.
    running = true;
    engine.running = true;
    ProxySettingsPage *p = open();
    page->resize(400, 760);
    page->show();
    const QString address = QStringLiteral("127.0.0.1:12450");
    ASSERT_EQ(p->addressLabel()->text(), address);
    EXPECT_FALSE(p->copyIcon()->isHidden());
    // Sharing is switched on and off again, so both directions restart the core and the row must
    // end at the loopback address it began with.
    runTask(p->state()->setAllowLan(true));
    runTask(p->state()->setAllowLan(false));
    EXPECT_EQ(restarts(), 2);
    EXPECT_EQ(p->addressLabel()->text(), address) << "the core runs: the row must not say it does not";

    // A click on the row copies the address.
    QTest::mouseClick(p->addressLabel(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), address);

    // Without a core: no address and no copy icon.
    running = false;
    // No refresh is run between the change and this check: the row follows the engine's phase by
    // itself.
    EXPECT_EQ(p->addressLabel()->text(), tr("settings.not_running"));
    EXPECT_TRUE(p->copyIcon()->isHidden());
}

TEST_F(ProxySettingsTest, PullingTheListRefreshesThePageAndTheSettingsTab) {
    ProxySettingsPage *p = open();
    page->resize(400, 760);
    page->show();
    localAddress = QStringLiteral("192.168.1.30");
    // Four steps make a pull long enough to start the refresh; the wait below then sees it through
    // to its last phase.
    wheelUp(p->pull()->scrollArea()->viewport(), 4);
    waitUntil([&] { return p->pull()->phase() == PullToRefresh::Phase::done; });
    EXPECT_EQ(refreshes, 1) << "the settings tab reloads its routing mode";
    // The address was changed after the page had opened, so the new value proves that the pull
    // asked for it again.
    EXPECT_EQ(p->state()->localAddress(), QStringLiteral("192.168.1.30"));
}

TEST_F(ProxySettingsTest, LanSharingWarnsAndRestartsOnlyARunningCore) {
    ProxySettingsState *s = open()->state();
    // With the core stopped the choice is stored and the warning shown, but there is nothing to
    // restart.
    runTask(s->setAllowLan(true));
    EXPECT_EQ(platform::Preferences::getBool(QStringLiteral("allow_lan")), true);
    EXPECT_EQ(restarts(), 0);
    // Stops the test here if the list is empty, because the next lines read its first item.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.items[0].first, ToastKind::warning);
    EXPECT_EQ(toasts.items[0].second, tr("settings.allow_lan_warning"));

    running = true;
    runTask(s->setAllowLan(false));
    EXPECT_EQ(restarts(), 1);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("settings.lan_disabled")));
    // The restart now reports failure. The error is shown, but the choice stays on: a failed
    // restart does not take the setting back.
    restartOk = false;
    runTask(s->setAllowLan(true));
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("routing.apply_failed")));
    EXPECT_TRUE(s->allowLan());
}

TEST_F(ProxySettingsTest, LaunchAtLoginRefusedReturnsToTheHostsAnswer) {
    ProxySettingsPage *p = open();
    runTask(p->state()->setLaunchAtLogin(true));
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("settings.launch_at_login_failed", {"no autostart folder"})));
    // The page asked for true and the host refused, so the state and the switch must both return
    // to false instead of showing the wish.
    EXPECT_EQ(p->state()->launchAtLogin(), false);
    EXPECT_FALSE(p->launchSwitch()->isOn());
}

TEST_F(ProxySettingsTest, HelperRowFollowsItsState) {
    struct Case {
        bool tun, coreRuns, installed, outdated;
        const char *status, *button;
        bool enabled;
    };
    // The button is disabled in the first row alone, where enhanced mode, a running core and an
    // installed helper come together. Take away the helper and it offers the installation; take
    // away the running core and the removal is allowed, even with enhanced mode still set.
    const std::vector<Case> cases{
        {true, true, true, false, "settings.service_disconnect_first", "settings.service_uninstall", false},
        {true, true, false, false, "settings.service_desc_missing", "settings.service_install", true},
        {false, true, true, true, "settings.service_core_outdated", "settings.service_update", true},
        {false, false, true, false, "settings.service_desc_installed", "settings.service_uninstall", true},
        // The last core ran in enhanced mode and ended: nothing to disconnect first.
        {true, false, true, false, "settings.service_desc_installed", "settings.service_uninstall", true},
    };
    // The engine's answers are set before the page opens, since it reads the helper's state while
    // loading. A new page for each case keeps one case's answers out of the next.
    for (const Case &c : cases) {
        setTun(c.tun);
        running = c.coreRuns;
        installed = c.installed;
        outdated = c.outdated;
        ProxySettingsPage *p = open();
        EXPECT_EQ(p->helperStatus()->text(), tr(c.status)) << c.status;
        EXPECT_EQ(p->helperButton()->text(), tr(c.button)) << c.status;
        EXPECT_EQ(p->helperButton()->isEnabled(), c.enabled) << c.status;
    }
}

// A helper whose core turned outdated offers its update in the look of the install
// button, not in the red of the removal offered before.
TEST_F(ProxySettingsTest, TheUpdateButtonDropsTheRemovalsRed) {
    // Grabs the button at its own preferred size, not the size the layout gave it, so two buttons
    // with the same text give images that can be compared pixel by pixel.
    const auto look = [](QPushButton *button) {
        button->resize(button->sizeHint());
        return button->grab().toImage();
    };
    installed = true;
    outdated = true;
    // The reference comes from a button that never offered the removal. It is grabbed at once,
    // because the next open() destroys this page.
    const QImage fresh = look(open()->helperButton());
    outdated = false;
    ProxySettingsPage *p = open();
    ASSERT_EQ(p->helperButton()->text(), tr("settings.service_uninstall"));
    outdated = true;
    // Reloading on the same page turns the removal button into the update button, so a style left
    // over from before would show in the image.
    runTask(p->state()->loadServiceStatus());
    ASSERT_EQ(p->helperButton()->text(), tr("settings.service_update"));
    EXPECT_EQ(look(p->helperButton()), fresh);
}

// The helper answered; only the question about its core failed: it still shows installed.
TEST_F(ProxySettingsTest, AFailedCoreCheckKeepsTheHelperInstalled) {
    installed = true;
    outdated = true;
    // The engine would have answered "outdated", so a false below can only come from treating the
    // failed question as not outdated.
    engine.fail(QStringLiteral("helperCoreOutdated"), std::runtime_error("no answer"));
    ProxySettingsPage *p = open();
    EXPECT_EQ(p->state()->helperInstalled(), true);
    EXPECT_FALSE(p->state()->coreOutdated());
    EXPECT_EQ(p->helperStatus()->text(), tr("settings.service_desc_installed"));
}

TEST_F(ProxySettingsTest, InstallRunsOnceAndACancelledPromptChangesNothing) {
    ProxySettingsState *s = open()->state();
    // spawn starts the task without waiting for it, so the second call is made while the first
    // still sits in the scripted delay. It must end without a call to the engine.
    platform::spawn(s->installService());
    platform::spawn(s->installService()); // a second tap while busy
    clock.runUntil([&] { return !s->helperBusy(); });
    EXPECT_EQ(installs(), 1);
    EXPECT_EQ(s->helperInstalled(), true);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("settings.service_installed_toast")));

    // The engine now says the helper is gone while the page still holds true from the installation
    // above. Only a reload after the failure can bring it to false.
    installed = false;
    // The final 1 limits the failure to the next call.
    engine.fail(QStringLiteral("installHelper"), SingboxError(tr("singbox.auth_cancelled")), 1);
    clock.run(s->installService());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("singbox.auth_cancelled")));
    EXPECT_EQ(s->helperInstalled(), false); // reloaded from the helper
}

TEST_F(ProxySettingsTest, RemovalGoesThroughTheAdministratorPrompt) {
    installed = true;
    // Makes the prompt end with status 126, which pkexec gives when the user dismisses the dialog.
    useFakePrompt("exit", "126");
    ProxySettingsState *s = open()->state();
    runTask(s->uninstallService());
    EXPECT_EQ(promptCalls(), 1);
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("singbox.auth_cancelled")));
    // Checks for no value at all, not for false: a cancelled removal must leave the preference
    // unwritten.
    EXPECT_FALSE(platform::Preferences::getBool(QStringLiteral("daemon_prompt_declined")).has_value());
    EXPECT_EQ(s->helperInstalled(), true);

    // The old answer is removed first, so that the exit file does not remain beside the new exec
    // file.
    QFile::remove(env.path() + "/script/pkexec.exit");
    useFakePrompt("exec", "");
    runTask(s->uninstallService());
    // Both removals write to the same log, so the second brings the total to 2.
    EXPECT_EQ(promptCalls(), 2);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("settings.service_uninstalled_toast")));
    // A completed removal also records that the helper is not wanted, which the cancelled one
    // above did not.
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
    // Failures map a rule set's name to its reason. The message for a total failure quotes a
    // reason, "timeout", while the one for a partial failure names the sets, "geosite-cn".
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
        // The cases run on one page in this order, so the second also shows the row going back
        // from the failure text to the date, and the last shows it turning to failure again.
        engine.ruleSets = c.result;
        runTask(s->updateRuleSets());
        EXPECT_TRUE(toasts.has(c.kind, c.text)) << c.text.toStdString();
        // The row keeps saying what failed, not a date, until an update gets them all.
        const QString failed = c.result.failed.keys().join(QStringLiteral(", "));
        // For the partial result the joined names are "geosite-cn", so the row must start with the
        // failure text; for an update without failures they are empty and the date is expected.
        const QString row = failed.isEmpty() ? translate("ruleset.date", {QStringLiteral("2026-03-07")})
                                             : translate("ruleset.row_failed");
        EXPECT_TRUE(p->ruleSetLabel()->text().startsWith(row)) << p->ruleSetLabel()->text().toStdString();
        EXPECT_EQ(p->ruleSetLabel()->toolTip(), failed);
    }
    // Core stopped: direct downloads.
    ASSERT_FALSE(engine.callsOf("updateRuleSets").isEmpty());
    // An absent port means the update went out without the core. The assertion before it matters,
    // since the port would be absent too if no update had been called.
    EXPECT_FALSE(engine.ruleSetPort.has_value());
    running = true;
    runTask(s->updateRuleSets());
    // With a core running, the update is given its mixed port, the 12450 from SetUp.
    EXPECT_EQ(engine.ruleSetPort, std::optional<int>(12450));
    EXPECT_FALSE(s->ruleSetUpdating());
}

TEST_F(ProxySettingsTest, TheEntryCountsAreReadAgainWhenTheirPageCloses) {
    platform::Navigator nav;
    nav.resize(400, 760);
    nav.setHome(new QWidget);
    nav.show();
    // Made here rather than by open(), because the navigator has to hold the page for another to
    // be pushed over it. The refresh callback is empty, as this test has no settings tab behind
    // it.
    auto *advanced = new ProxySettingsPage(connection(), engine, {});
    nav.push(advanced);
    waitUntil([&] { return advanced->state()->helperInstalled().has_value(); });
    EXPECT_EQ(advanced->state()->ruleCount(), 0);

    // The routing-rule entry opens its page; a rule is added there.
    Pressable *entry = nullptr;
    // The entry is found by its description: the search looks for a pressable that contains a
    // label with that text, and the assertion below stops the test if there is none.
    for (Pressable *p : advanced->findChildren<Pressable *>())
        for (QLabel *l : p->findChildren<QLabel *>())
            if (l->text() == translate("routing.entry_desc")) entry = p;
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton);
    auto *rules = qobject_cast<RoutingRulesPage *>(nav.top());
    ASSERT_NE(rules, nullptr);
    waitUntil([&] { return !rules->state()->loading(); });
    RoutingRule rule;
    rule.type = "domain";
    rule.value = "a.example";
    // The rule is saved through the store and not through either page, so the advanced page still
    // shows 0 until it reads the count again.
    runTask(RoutingRuleStore::save({rule}));
    EXPECT_EQ(advanced->state()->ruleCount(), 0);

    // Back on the advanced page, the count is the stored one.
    rules->backButton()->click();
    waitUntil([&] { return nav.top() == advanced; });
    // Closing the page only starts the new reading, so the count is waited for and not checked at
    // once.
    waitUntil([&] { return advanced->state()->ruleCount() == 1; });
}
