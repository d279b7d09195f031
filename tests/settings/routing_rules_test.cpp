// The routing-rule page: the value checks (strict addresses and ranges), saving and
// switching rules, "changes pending" exactly while the core runs, applying from the
// banner and on leaving, and rules the configuration would leave out.
#include "user_lists_fixture.h"

#include "components/app_switch.h"
#include "components/ios_style_input.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "preference_keys.h"
#include "screens/dash/settings/proxy/routing_rule_editor.h"
#include "screens/dash/settings/proxy/routing_rules_page.h"
#include "services/singbox/singbox_errors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Builds a rule for writing straight to the store, which skips the value checks. That makes it
// possible to store rules the page itself would refuse.
RoutingRule rule(const QString &type, const QString &value, bool enabled = true) {
    RoutingRule r;
    r.type = type;
    r.value = value;
    r.enabled = enabled;
    return r;
}

} // namespace

// Tests either drive the state alone, through make(), or open a real page on the same connection.
// Both kinds check the result with stored(), which reads the list back from the store and not from
// the state.
class RoutingRulesTest : public UserListsTest {
protected:
    void TearDown() override {
        // Sheets close before the state is disposed of, so no open editor outlives what it works
        // on. Tests that open a page never call make(), hence the null check.
        platform::Sheet::closeAll();
        if (rules) rules->dispose();
        rules.reset();
        UserListsTest::TearDown();
    }
    RoutingRulesState *make() {
        rules = std::make_unique<RoutingRulesState>(connection());
        // The toast recorder and the counter are attached before loading, so they miss nothing.
        // The fixture keeps the state; callers get a plain pointer that is valid until TearDown.
        toasts.watch(rules.get());
        countMarks(rules->restart());
        runTask(rules->load());
        return rules.get();
    }
    // The stored list, as the configuration builder reads it next.
    static QList<RoutingRule> stored() { return RoutingRuleStore::loadNow(); }

    std::unique_ptr<RoutingRulesState> rules;
};

TEST(RoutingRuleChecks, AddressesAndRangesAreStrict) {
    // The prefix may reach 32 for IPv4 and 128 for IPv6, so /33 and /129 fail. An address without
    // a prefix passes. Short forms, leading zeros, signs, inner spaces, zone names and the
    // full-width digit in the last entry are refused.
    const std::vector<std::pair<QString, bool>> cases{
        {"10.0.0.0/8", true},       {"10.0.0.1", true},         {"0.0.0.0/0", true},
        {"10.0.0.0/32", true},      {"fd00::/64", true},        {"::1", true},
        {"::1/128", true},          {"::ffff:1.2.3.4/96", true},
        {"10.1", false},            {"10.0.0.0/33", false},     {"::1/129", false},
        {"fd00::/129", false},      {"10.0.0.0/8/1", false},    {"10.0.0.0/", false},
        {"example.com", false},     {"", false},                {" ", false},
        {"/8", false},              {"010.0.0.1", false},       {"10.0.0.0/+8", false},
        {"10.0.0.0/-1", false},     {"10.0.0.0/ 8", false},     {"1.2.3.4.5", false},
        {"fe80::1%eth0", false},    {"10.0.0.0/0008", false},   {"１0.0.0.1", false},
    };
    for (const auto &[text, valid] : cases) EXPECT_EQ(RoutingRulesState::isValidCidr(text), valid) << text.toStdString();
}

TEST(RoutingRuleChecks, EachKindChecksItsItemsInOrder) {
    // An empty key means the value is accepted; otherwise the key names the message and the item
    // is the part it must quote.
    struct Case {
        QString type, value, key, item;
    };
    const std::vector<Case> cases{
        {"domain", " example.com, example.net,,example.org ", {}, {}},
        {"domain", "example.com/x", "routing.value_invalid_domain", "example.com/x"},
        {"domain_suffix", "example.com:443", "routing.value_invalid_domain", "example.com:443"},
        {"domain_keyword", "foo bar", "routing.value_invalid", "foo bar"},
        {"domain_keyword", "foo/bar", {}, {}},
        {"process_name", "Google Chrome", {}, {}},
        {"package_name", "com.example app", "routing.value_invalid", "com.example app"},
        {"ip_cidr", "1.2.3.4/40, x", "routing.value_invalid_cidr", "1.2.3.4/40"},
        {"ip_cidr", "10.0.0.0/8\nfd00::/64", {}, {}},
        // White space of other scripts counts as white space.
        {"domain", QStringLiteral("example\u3000com"), "routing.value_invalid_domain", QStringLiteral("example\u3000com")},
        {"domain_suffix", QStringLiteral("a\u00a0b.com"), "routing.value_invalid_domain", QStringLiteral("a\u00a0b.com")},
        {"domain_keyword", QStringLiteral("foo\u00a0bar"), "routing.value_invalid", QStringLiteral("foo\u00a0bar")},
        {"package_name", QStringLiteral("com.example\u2003app"), "routing.value_invalid", QStringLiteral("com.example\u2003app")},
    };
    for (const auto &c : cases) {
        const auto error = RoutingRulesState::validateRuleValue(c.type, c.value);
        if (c.key.isEmpty()) EXPECT_FALSE(error.has_value()) << c.value.toStdString();
        else EXPECT_EQ(error, translate(c.key, {c.item})) << c.value.toStdString();
    }
}

TEST_F(RoutingRulesTest, SavingChecksStoresTrimmedAndKeepsTheSwitch) {
    make();
    // A draft lists type, value, comment and outbound. No index adds a rule; an index edits the
    // one at that place.
    EXPECT_FALSE(rules->saveRule(std::nullopt, {"domain", "   ", "", "proxy"}));
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("routing.value_empty")));
    EXPECT_FALSE(rules->saveRule(std::nullopt, {"ip_cidr", "10.1", "", "proxy"}));
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("routing.value_invalid_cidr", {"10.1"})));
    // Both refusals return false before anything is written.
    EXPECT_TRUE(stored().isEmpty());

    ASSERT_TRUE(rules->saveRule(std::nullopt, {"domain", " example.com, example.net,,example.org ", " home ", "direct"}));
    ASSERT_TRUE(rules->saveRule(std::nullopt, {"ip_cidr", "10.0.0.0/8", "", "block"}));
    // saveRule returns before the list is in the store, so the test waits for both rules to
    // arrive.
    waitUntil([&] { return stored().size() == 2; });
    // Only the outer spaces go. The inner ones and the empty item between the two commas are
    // stored as typed, since the split is made when the value is used.
    EXPECT_EQ(stored()[0].value, "example.com, example.net,,example.org");
    EXPECT_EQ(stored()[0].comment, "home");
    EXPECT_EQ(stored()[1].outbound, "block");

    // An edit keeps the rule's place and its switch.
    rules->toggle(0, false);
    // The draft has no field for the switch, so the "off" set just before must be carried over
    // from the old rule at index 0.
    ASSERT_TRUE(rules->saveRule(0, {"domain_suffix", "example.org", "", "proxy"}));
    waitUntil([&] { return stored()[0].type == "domain_suffix"; });
    EXPECT_FALSE(stored()[0].enabled);
    EXPECT_EQ(stored()[1].value, "10.0.0.0/8");
}

TEST_F(RoutingRulesTest, ADomainTypedWithAnIdeographicSpaceIsRefused) {
    RoutingRulesPage page(connection());
    page.resize(400, 700);
    page.show();
    toasts.watch(page.state());
    waitUntil([&] { return !page.state()->loading(); });
    page.showEditor();
    // The newest sheet is the last in the list, and the editor is a child of it.
    auto *editor = platform::Sheet::openSheets().last()->findChild<RoutingRuleEditor *>();
    ASSERT_NE(editor, nullptr);
    editor->chooseType("domain");
    // What a Chinese keyboard types between two words: U+3000.
    QLineEdit *field = editor->valueInput()->lineEdit();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("example"));
    // The character is passed as the event's text with an unknown key, because keyClicks works out
    // a key from each character and there is none for this one.
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(QChar(0x3000)), Qt::NoModifier);
    QTest::keyClicks(field, QStringLiteral("com"));
    // Makes sure the space reached the field unchanged; otherwise the refusal below could have
    // another cause.
    ASSERT_EQ(field->text(), QStringLiteral("example\u3000com"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("routing.value_invalid_domain", {QStringLiteral("example\u3000com")})));
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(RoutingRulesTest, PendingFollowsTheCoreAndLeavingAppliesFirst) {
    make();
    // Stopped core: stored, no banner.
    rules->saveRule(std::nullopt, {"domain", "a.example", "", "proxy"});
    // Waits until the change has been marked for the core; before that, "not pending" would be
    // true simply because nothing had happened yet.
    waitUntil([&] { return marks == 1; });
    EXPECT_FALSE(rules->pending());
    // With nothing pending, leaving lets the page close without a restart.
    EXPECT_TRUE(runTask(rules->leave()));
    EXPECT_EQ(restarts(), 0);

    // Running core: pending until a restart succeeds.
    running = true;
    rules->toggle(0, false);
    waitUntil([&] { return rules->pending(); });
    // A restart that reports failure leaves the change pending, so the banner stays and the user
    // can try again.
    restartOk = false;
    runTask(rules->apply());
    EXPECT_TRUE(rules->pending());
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("routing.apply_failed")));

    // The flag in the exception chooses the message: true quotes the core's text, "FATAL bad
    // rule", while false gives the general one without "FATAL other".
    restartError = std::make_exception_ptr(SingboxConfigException("FATAL bad rule", true));
    runTask(rules->apply());
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("singbox.local_config_rejected", {"FATAL bad rule"})));
    restartError = std::make_exception_ptr(SingboxConfigException("FATAL other", false));
    runTask(rules->apply());
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("singbox.config_rejected")));
    EXPECT_TRUE(rules->pending());

    // Leaving applies, then lets the page close.
    restartError = nullptr;
    restartOk = true;
    // The failed attempts above count as restarts too, so the check is for one more than before
    // and not for a fixed total.
    const int before = restarts();
    EXPECT_TRUE(runTask(rules->leave()));
    EXPECT_EQ(restarts(), before + 1);
    EXPECT_FALSE(rules->pending());
    EXPECT_TRUE(toasts.has(ToastKind::success, translate("routing.applied")));

    // A failed restart on leaving is reported, and the page closes all the same.
    rules->toggle(0, true);
    waitUntil([&] { return rules->pending(); });
    restartOk = false;
    // The same error was already shown further up; without clearing the list the check below would
    // find that old toast.
    toasts.items.clear();
    EXPECT_TRUE(runTask(rules->leave()));
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("routing.apply_failed")));
    restartOk = true;

    // A stop meanwhile: the next change clears the banner.
    running = true;
    rules->toggle(0, true);
    waitUntil([&] { return rules->pending(); });
    // Stopping the core does not touch the rules; it is the toggle after it that finds no running
    // core and clears the pending mark.
    running = false;
    rules->toggle(0, false);
    waitUntil([&] { return !rules->pending(); });
}

TEST_F(RoutingRulesTest, OneRestartAtATimeAndLeavingDoesNotWaitForIt) {
    running = true;
    make();
    rules->saveRule(std::nullopt, {"domain", "a.example", "", "proxy"});
    waitUntil([&] { return rules->pending(); });
    // Holds the engine's restart open until resolve() is called, so the test can act while one is
    // in progress.
    hold.emplace();
    // Both calls start at once. The first stays in the held restart; the second finds it in
    // progress and settles without waiting for it.
    auto first = platform::share(rules->apply());
    auto second = platform::share(rules->apply());
    waitUntil([&] { return second.isSettled(); });
    EXPECT_TRUE(rules->applying());
    // A leave during the restart closes at once.
    EXPECT_TRUE(runTask(rules->leave()));
    // Still 1: neither the second apply nor the leave has started another restart.
    EXPECT_EQ(restarts(), 1);
    hold->resolve();
    waitUntil([&] { return first.isSettled(); });
    // The change was made before the one restart began, so that restart covers it and the banner
    // goes.
    EXPECT_FALSE(rules->pending());
}

TEST_F(RoutingRulesTest, RulesTheConfigurationWouldDropAreFlagged) {
    // The first rule has a kind that is left out and the second holds only commas and spaces, so
    // no item remains. The third equals the first but is switched off, and the last two are
    // usable.
    runTask(RoutingRuleStore::save({rule("geosite", "cn"), rule("domain", " , ,"), rule("geosite", "cn", false),
                                    rule("package_name", "com.example.app"), rule("domain", "ok.example")}));
    RoutingRulesPage page(connection());
    page.resize(400, 700);
    page.show();
    waitUntil([&] { return !page.state()->loading(); });
    const auto &list = page.state()->rules();
    ASSERT_EQ(list.size(), 5);
    std::vector<bool> flagged;
    for (const RoutingRule &r : list) flagged.push_back(RoutingRulesState::droppedByBuilder(r));
    // The rule that is switched off is not flagged: a warning is meant for rules the user expects
    // to work.
    EXPECT_EQ(flagged, (std::vector<bool>{true, true, false, false, false}));
    int warnings = 0;
    for (QLabel *l : page.findChildren<QLabel *>())
        if (l->text() == translate("routing.dropped")) ++warnings;
    // The page must agree with the check above, with one warning label for each of the two flagged
    // rules.
    EXPECT_EQ(warnings, 2);

    // A stored kind the editor does not offer is kept as a sixth choice; a package rule
    // gets the application picker.
    page.showEditor(3);
    auto *editor = platform::Sheet::openSheets().last()->findChild<RoutingRuleEditor *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->typeChoices(), (QStringList{"domain", "domain_suffix", "domain_keyword", "ip_cidr", "process_name", "package_name"}));
    EXPECT_EQ(editor->draft().type, "package_name");
    EXPECT_FALSE(editor->pickButton()->isHidden());
    EXPECT_EQ(editor->pickButton()->text(), translate("routing.pick_app"));
    // Changing the kind updates the open editor: the application picker goes away and the input
    // shows the hint for domains.
    editor->chooseType("domain");
    EXPECT_TRUE(editor->pickButton()->isHidden());
    EXPECT_EQ(editor->valueInput()->hint(), translate("routing.hint_domain"));
}

TEST_F(RoutingRulesTest, DeletingTheLastRuleWhileTheCoreRunsShowsTheBannerOverTheEmptyView) {
    running = true;
    runTask(RoutingRuleStore::save({rule("domain", "a.example")}));
    RoutingRulesPage page(connection());
    page.resize(400, 700);
    page.show();
    waitUntil([&] { return !page.state()->loading(); });
    // Loading stored rules while the core runs is not a change, so no banner appears yet.
    EXPECT_FALSE(page.bannerShown());
    page.showEditor(0);
    auto *editor = platform::Sheet::openSheets().last()->findChild<RoutingRuleEditor *>();
    ASSERT_NE(editor, nullptr);
    // Deleting from the editor takes effect without a further question and closes the sheet, as
    // the empty sheet list below confirms.
    editor->deleteButton()->click();
    waitUntil([&] { return page.bannerShown(); });
    EXPECT_TRUE(page.emptyShown());
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty());

    // The banner's button restarts() the core.
    page.applyButton()->click();
    waitUntil([&] { return !page.bannerShown(); });
    // One restart in total, so the deletion itself caused none; it only raised the banner.
    EXPECT_EQ(restarts(), 1);
}
