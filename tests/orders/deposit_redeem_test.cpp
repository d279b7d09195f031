// The deposit sheet's amount and its order through the one order road, and gift-card
// redemption in both panel dialects with the texts of what a card granted or why it
// was refused.
#include "purchase/purchase_fixture.h"

#include "components/ios_style_input.h"
#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/plan_card.h"
#include "components/spinner_button.h"
#include "components/step_chips.h"
#include "platform/navigation.h"
#include "screens/dash/settings/billing/deposit_sheet.h"
#include "screens/dash/settings/billing/deposit_sheet_state.h"
#include "screens/dash/settings/billing/redeem_sheet.h"
#include "screens/dash/settings/billing/redeem_sheet_state.h"
#include "screens/dash/settings/settings_page_state.h"
#include "services/connection/connection_controller.h"
#include "services/payment_return.h"
#include "support/fake_engine.h"
#include "support/window_focus.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <ctime>

namespace {

// The tests here drive the two sheets and their state objects against the fixture's fake panel,
// and judge them by the requests the panel recorded, the account it holds and the toasts shown. A
// deposit goes from typed text to an amount in fen, then through the submit button to a saved
// order at step 1, then through the pay button to the payment page. PaymentReturn remembers the
// awaited order while the window is left and entered again. A redemption goes from the code field
// to one request whose path and body key depend on the backend type. Each fixture test calls
// serveAccount before it opens a sheet or submits anything.
class DepositTest : public PurchaseTest {};

// The result is in fen, a hundredth of a yuan: "35" gives 3500. A leading zero must not switch the
// reader to octal, so "010" is ten yuan and not eight. Zero stands for every text that is not a
// plain whole number. The deposit limits are not applied here: "9999" is read in full, and
// canSubmit judges the range.
TEST(DepositAmount, WholeYuanReadInBaseTen) {
    const std::pair<const char *, qint64> cases[] = {
        {"010", 1000}, {" 35 ", 3500}, {"1000", 100000}, {"9999", 999900}, {"12.5", 0}, {"0.01", 0},
        {"12.", 0},    {"", 0},        {"abc", 0},       {"-5", 0},       {"0x10", 0}, {"1e3", 0},
    };
    for (const auto &[text, fen] : cases) EXPECT_EQ(DepositSheetState::parseAmountFen(QString::fromLatin1(text)), fen) << text;
}

// Key and mouse events go through the real widgets, so the test covers the path from the field to
// the state as well as the state's own logic.
TEST_F(DepositTest, TypedAmountBecomesADepositOrderAndPayingReloadsTheAccount) {
    serveAccount();
    QWidget window;
    window.resize(440, 800);
    window.show();
    int reloads = 0;
    // The callback is the sheet's request to reload the account; the test only counts how often it
    // comes.
    DepositSheet *sheet = showDepositSheet(&window, [&] { ++reloads; }, browser);
    ASSERT_NE(sheet, nullptr);
    DepositSheetState *state = sheet->state();

    QTest::keyClicks(sheet->amountField()->lineEdit(), QStringLiteral("35"));
    EXPECT_EQ(state->amountFen(), 3500);
    EXPECT_TRUE(state->canSubmit());
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    // Saving the order takes requests to the panel, so the order tab, step 1, comes some time
    // after the click.
    waitUntil([&] { return state->step() == 1; });
    // The pending plan order of the account was cancelled first: one pending order left.
    const json saved = json::parse(panel.requests("POST", "/api/v1/user/order/save").back().body);
    // The whole body is compared, so an extra or missing key fails too. The amount goes out in
    // fen: 35 yuan is 3500.
    EXPECT_EQ(saved, (json{{"plan_id", 0}, {"period", "deposit"}, {"deposit_amount", 3500}}));
    EXPECT_EQ(orderOf(QStringLiteral("2026121514253391821"))["status"], 2);
    EXPECT_EQ(state->orderTotal(), 3500);

    QTest::mouseClick(sheet->payButton(), Qt::LeftButton);
    // Paying has to call the callback, since that is how the account behind the sheet gets read
    // again.
    waitUntil([&] { return reloads == 1; });
    EXPECT_EQ(opened.size(), 1u);
}

// Each return to the window while the deposit is unpaid reads the order and the balance
// again; once it is paid, the balance shows it, the sheet closes, and later returns read
// nothing more.
TEST_F(DepositTest, BackFromPayingElsewhereTheBalanceAndTheSheetFollowTheOrderUntilItIsPaid) {
    // The panel asks this clock for the time from its own threads, so the value is atomic. The
    // lambda holds a share of it, which keeps it alive should the panel ask after the test body
    // has ended.
    auto time = std::make_shared<std::atomic<int64_t>>(std::time(nullptr));
    accountClock = [time] { return time->load(); };
    serveAccount();
    // With an opener that refuses the page, the sheet stays open and shows the payment address,
    // which is the state a return to the window has to act on.
    openerWorks = false;
    FakeEngine engine;
    ConnectionController connection(engine);
    SettingsPageState settings(connection, browser);
    settings.initState();
    // The balance is optional and is dereferenced just below, so both the value and the end of the
    // load are awaited.
    waitUntil([&] { return settings.balance().has_value() && !settings.userLoading(); });
    const qint64 before = *settings.balance();

    QWidget window;
    window.resize(440, 800);
    window.show();
    // The reload is started without waiting for it, so the checks below wait for the balance to
    // change instead of reading it straight away.
    DepositSheet *sheet = showDepositSheet(&window, [&] { platform::spawn(settings.loadUserInfo()); }, browser);
    ToastLog toasts;
    toasts.watch(sheet->state());
    QTest::keyClicks(sheet->amountField()->lineEdit(), QStringLiteral("50"));
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    waitUntil([&] { return sheet->state()->step() == 1; });
    const QString tradeNo = sheet->state()->tradeNo();
    QTest::mouseClick(sheet->payButton(), Qt::LeftButton);
    waitUntil([&] { return sheet->paymentAddressBox() != nullptr; });
    EXPECT_TRUE(toasts.items.empty()); // no "payment failed"
    EXPECT_EQ(platform::Sheet::openSheets().size(), 1);

    EXPECT_EQ(PaymentReturn::instance().expectedOrder(), tradeNo);
    // Counting the recorded requests shows that a read took place even when the balance it brings
    // is the same as before.
    const auto reads = [&] { return panel.count("GET", "/api/v1/user/info"); };

    // Back before paying: the account is read again, the order is still expected.
    size_t before_return = reads();
    ASSERT_TRUE(leaveAndComeBack(window));
    // The wait needs both parts: the count proves that a new read began, and the loading flag that
    // its answer is in. Without them the balance below could still be the value from before the
    // return.
    waitUntil([&] { return reads() > before_return && !settings.userLoading(); });
    EXPECT_EQ(settings.balance(), before);
    EXPECT_TRUE(PaymentReturn::instance().expecting());
    EXPECT_EQ(platform::Sheet::openSheets().size(), 1);

    // Paid in a browser; back in the application the balance and the order are read again.
    *time += fakepanel::DemoAccount::kPaymentSeconds + 1;
    ASSERT_TRUE(leaveAndComeBack(window));
    // The expected credit is read from the order itself and not from the typed amount, so the
    // check would also hold for an amount that earns a bonus.
    const qint64 received = orderOf(tradeNo)["get_amount"].get<qint64>();
    waitUntil([&] { return settings.balance() == before + received; });
    waitUntil([&] { return platform::Sheet::openSheets().isEmpty(); });
    EXPECT_FALSE(PaymentReturn::instance().expecting());

    // Settled: a later return reads nothing (a read of the test's own comes after it).
    const size_t checks = panel.count("GET", "/api/v1/user/order/check");
    before_return = reads();
    ASSERT_TRUE(leaveAndComeBack(window));
    runTask(settings.loadUserInfo());
    // The one extra read is the test's own. A read started by the return would make it two.
    EXPECT_EQ(reads(), before_return + 1);
    EXPECT_EQ(panel.count("GET", "/api/v1/user/order/check"), checks);
    // Ends what initState began while the connection and the engine that the state refers to still
    // exist.
    settings.dispose();
}

TEST_F(DepositTest, ChipsFollowTheFieldAndAmountsOutOfRangeSendNothing) {
    serveAccount();
    // The sheet is built on its own with no callback and is never shown; the fixture's panel
    // serves only to prove that nothing is sent.
    DepositSheet sheet({});
    DepositSheetState *state = sheet.state();
    // "010" must light the ten yuan chip, so chips are matched by amount and not by the text in
    // the field.
    QTest::keyClicks(sheet.amountField()->lineEdit(), QStringLiteral("010"));
    EXPECT_EQ(sheet.chips()[0]->property("kind").toString(), QStringLiteral("filled"));
    // The other direction: a chip writes its amount into the field, and the state follows with 500
    // yuan, or 50000 fen.
    QTest::mouseClick(sheet.chips()[5], Qt::LeftButton);
    EXPECT_EQ(sheet.amountField()->text(), QStringLiteral("500"));
    EXPECT_EQ(state->amountFen(), 50000);

    // Whole yuan only, at most four digits: what the keyboard cannot put in stays out.
    for (const auto &[typed, kept] : {std::pair{"12.5", "125"}, std::pair{"98765", "9876"}, std::pair{"1,5e", "15"}}) {
        // Without clearing, the new keys would be added to the last text and run into the
        // four-digit limit.
        sheet.amountField()->lineEdit()->clear();
        QTest::keyClicks(sheet.amountField()->lineEdit(), QString::fromLatin1(typed));
        EXPECT_EQ(sheet.amountField()->text(), QString::fromLatin1(kept)) << typed;
        // The amount must come from what the field kept: "12.5" loses its dot, becomes "125" and
        // counts as 12500 fen.
        EXPECT_EQ(state->amountFen(), QString::fromLatin1(kept).toLongLong() * 100) << typed;
    }

    ToastLog toasts;
    toasts.watch(state);
    // The texts go straight into the state, past the field's own filter. "1001" has only four
    // digits, so nothing but the range check can stop it.
    for (const char *text : {"0", "1001"}) {
        state->setAmountText(QString::fromLatin1(text));
        EXPECT_FALSE(state->canSubmit()) << text;
        // Called although canSubmit is false, because submitOrder has to refuse by itself and say
        // why.
        runTask(state->submitOrder());
    }
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("deposit.amount_min")));
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("deposit.amount_max")));
    // Counts requests of every kind, so neither the chips nor the refused amounts may have reached
    // the panel.
    EXPECT_EQ(panel.count(), 0u);
}

// The order tab: the bonus and received rows only with a bonus, the bonus in green that
// reads on the sheet, the fee row only for a method that charges one; the field's fixed
// "¥ " prefix; the step chips moved on.
TEST_F(DepositTest, TheOrderTabShowsTheBonusAndTheFeeOnlyWhenAboveZero) {
    serveAccount();
    QWidget window;
    window.resize(440, 800);
    window.show();
    // The two amounts lie on either side of the bonus: 50 yuan earns none, 100 yuan earns 10.
    for (const auto &[amount, bonus] : {std::pair{"50", false}, std::pair{"100", true}}) {
        DepositSheet *sheet = showDepositSheet(&window, {}, browser);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->amountField()->prefix(), QStringLiteral("¥ "));
        QTest::keyClicks(sheet->amountField()->lineEdit(), QString::fromLatin1(amount));
        EXPECT_EQ(sheet->amountField()->text(), QString::fromLatin1(amount)) << "the prefix is no part of the amount";
        EXPECT_EQ(sheet->stepChips()->step(), 0);
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        waitUntil([&] { return sheet->state()->step() == 1; });
        EXPECT_EQ(sheet->stepChips()->step(), 1);
        const QString bonusRow = translate("deposit.bonus_amount") + QStringLiteral(": + ¥10");
        EXPECT_EQ(sheet->orderRows().contains(bonusRow), bonus) << sheet->orderRows().join('|').toStdString();
        EXPECT_EQ(sheet->orderRows().join('|').contains(translate("deposit.actual_received")), bonus);
        if (bonus) {
            // The label is found by its text because the colour is in the value's own style sheet,
            // not in the strings that orderRows returns.
            QLabel *value = nullptr;
            for (QLabel *l : sheet->findChildren<QLabel *>())
                if (l->text() == QStringLiteral("+ ¥10")) value = l;
            ASSERT_NE(value, nullptr);
            // Takes the first six-digit hex colour in the label's style sheet.
            const QColor green(QRegularExpression(QStringLiteral("#[0-9a-fA-F]{6}")).match(value->styleSheet()).captured());
            EXPECT_GE(AppTheme::contrastRatio(green, sheetSurface(AppTheme::current())), AppTheme::kMinTextContrast);
            // Contrast alone would accept a dark grey. A green channel more than 40 above the red
            // one makes sure the colour really looks green.
            EXPECT_GT(green.green(), green.red() + 40);
        }

        // The first method charges nothing: no fee row; the second 2 %: its row shows.
        const QString feeRow = translate("purchase.fee") + QStringLiteral(": ");
        EXPECT_FALSE(sheet->orderRows().join('|').contains(feeRow));
        QTest::mouseClick(sheet->methodRows()[1], Qt::LeftButton);
        // The fee is worked out from the order total in fen: 2 % of 5000 is 100, and of 10000 it
        // is 200.
        EXPECT_TRUE(sheet->orderRows().contains(feeRow + formatPriceCny(sheet->state()->orderTotal() * 2 / 100)))
            << sheet->orderRows().join('|').toStdString();
        // Choosing the free method again must take the row away, not leave it with a zero.
        QTest::mouseClick(sheet->methodRows()[0], Qt::LeftButton);
        EXPECT_FALSE(sheet->orderRows().join('|').contains(feeRow));
        // Closed before the next round, which opens a sheet of its own and expects it to start at
        // step 0.
        closeSheet(sheet);
    }
}

class RedeemTest : public PurchaseTest {};

// The two dialects differ in the path and in the name of the body's only key. The trimmed code,
// the single request and the credited amount must be the same in both.
TEST_F(RedeemTest, BothDialectsRedeemAndTheTabReloads) {
    for (const char *backend : {"XiaoV2Board", "XBoard"}) {
        serveAccount();
        // Read afresh in each round, because the check at the end compares against the balance
        // just before this round's card.
        const int64_t before = account->snapshot()["user"].value("balance", int64_t(0));
        api_config::setOverrideForTesting(QStringLiteral("backend_type"), QString::fromLatin1(backend));
        QWidget window;
        window.show();
        int reloads = 0;
        RedeemSheet *sheet = showRedeemSheet(&window, [&] { ++reloads; });
        // The spaces around the code are deliberate: the request body below must hold the bare
        // code.
        QTest::keyClicks(sheet->codeField()->lineEdit(), QStringLiteral("  QELM-GIFT-BAL100 "));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        waitUntil([&] { return reloads == 1; });
        const bool xboard = std::string(backend) == "XBoard";
        const auto requests = panel.requests("POST", xboard ? "/api/v1/user/gift-card/redeem" : "/api/v1/user/redeemgiftcard");
        // Stops the test before requests[0] is read from an empty list, as would happen if the
        // sheet used the other dialect's path.
        ASSERT_EQ(requests.size(), 1u) << backend;
        EXPECT_EQ(json::parse(requests[0].body), (json{{xboard ? "code" : "giftcard", "QELM-GIFT-BAL100"}}));
        // The card adds 10000 fen, which is 100 yuan.
        EXPECT_EQ(account->snapshot()["user"].value("balance", int64_t(0)), before + 10000) << backend;
    }
}

TEST_F(RedeemTest, RefusalsShowThePanelsMessage) {
    serveAccount();
    // The state works without a sheet, so each submit can be run to its end and its toast read
    // directly.
    RedeemSheetState state;
    ToastLog toasts;
    toasts.watch(&state);
    // Spaces alone count as an empty code, and the refusal must come before any request.
    state.setCode(QStringLiteral("   "));
    runTask(state.submit());
    EXPECT_EQ(panel.count(), 0u);
    // This refusal comes from the account's own answer, which the state turns into the translated
    // text for an unknown card.
    state.setCode(QStringLiteral("NO-SUCH-CARD"));
    runTask(state.submit());
    EXPECT_FALSE(state.submitting());
    panel.on("POST", "/api/v1/user/redeemgiftcard", Answer::json({{"message", "the gift card does not exist"}}, 400));
    runTask(state.submit());
    // Three submits, one toast each. The exact count also guards the indexing that follows.
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts.items[0].second, translate("redeem.error_empty"));
    EXPECT_EQ(toasts.items[1].second, translate("redeem.error_not_exist"));
    EXPECT_EQ(toasts.items[2].second, QStringLiteral("the gift card does not exist")); // not the table's spelling
}

TEST(RedeemTexts, WhatACardGrantedInEachDialect) {
    using D = GiftCardRedemption::Dialect;
    // Each helper parses a reply in one dialect and words the result, with no request and no sheet
    // in between.
    const auto v2 = [](json data) { return RedeemSheetState::successMessage(GiftCardRedemption::fromJson(D::v2board, data)); };
    const auto xb = [](json data) { return RedeemSheetState::successMessage(GiftCardRedemption::fromJson(D::xboard, data)); };
    // The value is in fen. Whole yuan are written without decimals, so 1000 gives "10", while 1050
    // gives "10.50".
    EXPECT_EQ(v2({{"type", 1}, {"value", 1000}}), translate("redeem.success_balance", {"10"}));
    // A balance the panel sends as numeric text is the amount it credited.
    EXPECT_EQ(v2({{"type", 1}, {"value", "1050"}}), translate("redeem.success_balance", {"10.50"}));
    // A reset card needs no value, and its absence must not turn the text into the general one.
    EXPECT_EQ(v2({{"type", 4}}), translate("redeem.success_reset"));
    // An unknown or malformed type is still a redeemed card.
    EXPECT_EQ(v2({{"type", "gift"}, {"value", 3}}), translate("redeem.success_other", {"3"}));
    // When a plan was granted, the text names the plan's days only; the balance of 500 in the same
    // reply is left out.
    EXPECT_EQ(xb({{"rewards", {{"plan_id", 3}, {"plan_validity_days", 30}, {"balance", 500}}}}), translate("redeem.success_plan", {"30"}));
    // The parts have a fixed order: balance, traffic, reset. 500 fen is 5 yuan, and 3 * 1024 *
    // 1024 units of traffic are shown as 3.00.
    const QString parts = QStringList{translate("redeem.reward_balance", {"5"}), translate("redeem.reward_traffic", {"3.00"}),
                                      translate("redeem.reward_reset")}
                              .join(translate("redeem.reward_sep"));
    // A plan_id of 0 means that no plan was granted, so the other rewards are joined into one
    // text.
    EXPECT_EQ(xb({{"rewards", {{"plan_id", 0}, {"balance", 500}, {"transfer_enable", 3 * 1024 * 1024}, {"reset_package", 1}}}}),
              translate("redeem.success_aggregate", {parts}));
    // A card that granted nothing nameable is still reported as redeemed, with an empty detail.
    EXPECT_EQ(xb({{"rewards", json::object()}}), translate("redeem.success_other", {""}));
    // Counts far beyond 64 bits are still whole numbers of digits.
    const QString huge = QStringList{translate("redeem.reward_device_limit", {"100000000000000000000"}),
                                     translate("redeem.reward_expire_days", {"2"})}
                             .join(translate("redeem.reward_sep"));
    // 1e20 is above the largest 64-bit integer, about 9.2e18, so converting it to one would spoil
    // the digits. The fraction is cut and not rounded: 2.7 days become 2.
    EXPECT_EQ(xb({{"rewards", {{"device_limit", 1e20}, {"expire_days", 2.7}}}}), translate("redeem.success_aggregate", {huge}));
    // Rewards that are not an object are treated like an empty set, not as a failure.
    EXPECT_EQ(xb({{"rewards", "none"}}), translate("redeem.success_other", {""}));
}

} // namespace
