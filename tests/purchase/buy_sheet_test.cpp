// The buy sheet's state against the fake panel's demo account: prices with coupons and
// fees in fen, the coupon field, the one road of a new order (pending orders cancelled
// first), and what each checkout answer comes to.
#include "purchase_fixture.h"

#include "components/payment_address_box.h"
#include "components/spinner_button.h"
#include "platform/navigation.h"
#include "screens/dash/purchase/buy_sheet.h"
#include "screens/dash/purchase/buy_sheet_state.h"
#include "services/payment_return.h"
#include "support/window_focus.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <memory>

namespace {

// A plan of the shop priced for one month only.
json monthPlan(int id, qint64 monthPrice) {
    // Periods without a price are null rather than 0; PeriodsOnOffer shows that a price of 0 is
    // not offered either.
    return {{"id", id}, {"name", "Plan " + std::to_string(id)}, {"show", 1}, {"transfer_enable", 100},
            {"month_price", monthPrice}, {"quarter_price", nullptr}, {"year_price", nullptr}, {"onetime_price", nullptr},
            {"reset_price", nullptr}, {"content", ""}};
}

// Type 2 makes the value a percentage: with 20, a price of 125 fen loses 25. The null limits tie
// the coupon to no plan, period or number of uses.
json percentCoupon(int id, const char *code, int percent) {
    return {{"id", id},           {"code", code},         {"name", code},      {"type", 2},
            {"value", percent},   {"limit_use", nullptr}, {"limit_plan_ids", nullptr},
            {"limit_period", nullptr}, {"started_at", 0}, {"ended_at", 4102444800LL}, {"show", 1}};
}

// Runs the sheet's state, mostly without its widget, against the fake panel. The toast log and the
// paid counter belong to the fixture, not to a sheet, so a test that makes several sheets and
// checks these has to reset them between rounds.
class BuySheetTest : public PurchaseTest {
protected:
    // A sheet for `plan` with its month price preselected, its toasts recorded.
    std::unique_ptr<BuySheetState> sheetFor(const json &planJson) {
        const PlanData plan = PlanData::fromJson(planJson);
        // The false opens an ordinary purchase; with true the sheet offers the reset period alone,
        // as PeriodsOnOffer shows. A plan without a month price starts at 0.
        auto sheet = std::make_unique<BuySheetState>(plan, QStringLiteral("month_price"), plan.monthPrice.value_or(0), false, browser);
        toasts.watch(sheet.get());
        // The sheet is also the context object of the connection, so the lambda and its captured
        // fixture pointer go when the sheet is destroyed.
        QObject::connect(sheet.get(), &BuySheetState::paid, sheet.get(), [this] { ++paid; });
        return sheet;
    }
    // Enters the code as the field would, then runs the check to its end, so the coupon or its
    // message can be read as soon as this returns.
    void applyCoupon(BuySheetState &sheet, const QString &code) {
        sheet.setCouponText(code);
        runTask(sheet.validateCoupon());
    }

    ToastLog toasts;
    // A count rather than a flag, so that a signal sent twice for one checkout is noticed.
    int paid = 0;
};

// The prices a user sees for a plan bought with a percentage coupon and paid with a
// method of 1.5 % + ¥0.30; several order totals put the fee exactly on half a fen.
TEST_F(BuySheetTest, CouponAndFeeGiveTheTotalsInFen) {
    struct Case {
        qint64 price;
        const char *coupon;
        qint64 discount, finalPrice, fee, pay;
    };
    // The half-fen rows tell rounding half up from rounding half to even: 34.5 and 40.5 would
    // become 34 and 40 under the latter, not 35 and 41.
    const Case cases[] = {
        {125, "TWENTY", 25, 100, 32, 132},      // fee 31.5 -> 32
        {375, "TWENTY", 75, 300, 35, 335},      // fee 34.5 -> 35
        {875, "TWENTY", 175, 700, 41, 741},     // fee 40.5 -> 41
        {1999, "TWENTY", 400, 1599, 54, 1653},  // discount 399.8 -> 400, fee 53.985 -> 54
        {3, "TWENTY", 1, 2, 30, 32},            // discount 0.6 -> 1
        {1, "TWENTY", 0, 1, 30, 31},            // discount 0.2 -> 0
        {7, "FIFTY", 4, 3, 30, 33},             // discount 3.5 -> 4
        {1, "FIFTY", 1, 0, 0, 0},               // discount 0.5 -> 1: nothing to pay, so no fee
    };
    serveAccount([&](json &d) {
        // With money in the balance the account would pay part of the order itself, and the order
        // total would no longer equal the discounted price.
        d["user"]["balance"] = 0;
        d["plans"] = json::array();
        // The plans are pushed in the order of the cases, so plans[i] below belongs to cases[i].
        for (size_t i = 0; i < std::size(cases); ++i) d["plans"].push_back(monthPlan(int(10 + i), cases[i].price));
        d["coupons"] = {percentCoupon(1, "TWENTY", 20), percentCoupon(2, "FIFTY", 50)};
        // The percentage is given as text and the fixed part in fen. For a total of 1599 the fee
        // is 30 + 23.985 = 53.985, charged as 54, which makes 1653 to pay.
        d["payment_methods"] = {{{"id", 7}, {"name", "Card"}, {"handling_fee_fixed", 30}, {"handling_fee_percent", "1.5"}}};
    });
    const json plans = account->snapshot()["plans"];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::to_string(c.price) + " with " + c.coupon);
        auto sheet = sheetFor(plans[i]);
        applyCoupon(*sheet, QString::fromLatin1(c.coupon));
        ASSERT_TRUE(sheet->coupon());
        EXPECT_EQ(sheet->discountFen(), c.discount);
        EXPECT_EQ(sheet->finalFen(), c.finalPrice);

        // Each round leaves its order unpaid, so the next submit cancels it before making its own.
        runTask(sheet->submitOrder());
        ASSERT_EQ(sheet->step(), 1);
        // The fee is worked out on the total the panel returned.
        EXPECT_EQ(sheet->orderTotal(), c.finalPrice);
        // Nothing in this test selects a method: the sheet has preselected the one on offer, and
        // the fee below depends on that.
        EXPECT_EQ(sheet->selectedMethod(), 7);
        EXPECT_EQ(sheet->feeAmount(), c.fee);
        EXPECT_EQ(sheet->payAmount(), c.pay);
        // The sheet and the account work the discount out separately; if their rounding differed,
        // the user would be charged something other than the price shown.
        EXPECT_EQ(orderOf(sheet->tradeNo())["discount_amount"], c.discount);
    }
}

// A fixed discount is capped at the price, so 5000 off 1999 reads 1999. A percentage is not: 150 %
// of 1000 reads 1500, and -20 % reads -200. The final price is held between 0 and the plan's price
// either way, giving 0 and 1000 for those two.
TEST_F(BuySheetTest, CouponDiscountsAndTotalsStayWithinThePrice) {
    struct Case {
        json coupon;
        qint64 price;
        qint64 discount, finalPrice;
    };
    const Case cases[] = {
        {{{"type", 2}, {"value", 15}}, 1999, 300, 1699},
        {{{"type", 2}, {"value", 50}}, 1, 1, 0},
        {{{"type", 1}, {"value", 5000}}, 1999, 1999, 0}, // fixed amount above the price
        {{{"value", 500}}, 1999, 500, 1499},              // no type: a fixed amount
        {{{"type", 2}, {"value", 150}}, 1000, 1500, 0},   // more than 100 %
        {{{"type", 2}, {"value", -20}}, 1000, -200, 1000}, // a negative discount leaves the price
        {{{"type", 2}}, 1000, 0, 1000},                   // no value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coupon.dump());
        // The coupon is served directly instead of through the demo account, which allows shapes
        // such as a missing type or value.
        panel.on("POST", "/api/v1/user/coupon/check", Answer::data(c.coupon));
        auto sheet = sheetFor(monthPlan(1, c.price));
        applyCoupon(*sheet, QStringLiteral("CODE"));
        ASSERT_TRUE(sheet->coupon());
        EXPECT_EQ(sheet->discountFen(), c.discount);
        EXPECT_EQ(sheet->finalFen(), c.finalPrice);
    }
}

TEST_F(BuySheetTest, CouponCheckOutcomes) {
    struct Case {
        const char *name;
        Answer answer;
        bool held;
        QString message;
    };
    // The sheets here are opened on the month price. A coupon limited to the year price is
    // therefore turned down by the sheet itself, although the panel answered with success.
    const Case cases[] = {
        {"accepted", Answer::data({{"type", 2}, {"value", 10}}), true, {}},
        {"for this period", Answer::data({{"type", 2}, {"value", 10}, {"limit_period", {"month_price"}}}), true, {}},
        {"for other periods", Answer::data({{"type", 2}, {"value", 10}, {"limit_period", {"year_price"}}}), false,
         translate("purchase.coupon_not_applicable")},
        {"data not a map", Answer::data("yes"), false, translate("purchase.coupon_invalid")},
        {"refused", Answer::json({{"message", "This coupon has expired"}}, 400), false, QStringLiteral("This coupon has expired")},
        {"wrong kind", Answer::data({{"type", "two"}}), false, translate("purchase.coupon_invalid")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panel.on("POST", "/api/v1/user/coupon/check", c.answer);
        // Drops the requests of the earlier cases, so the count of one below speaks for this case
        // alone.
        panel.clearRequests();
        auto sheet = sheetFor(monthPlan(4, 1000));
        applyCoupon(*sheet, QStringLiteral("  SAVE10 "));
        EXPECT_EQ(sheet->coupon().has_value(), c.held);
        // No message and an empty message count as the same here, which is why accepted coupons
        // expect an empty string.
        EXPECT_EQ(sheet->couponMessage().value_or(QString()), c.message);
        EXPECT_FALSE(sheet->checkingCoupon());
        const auto checks = panel.requests("POST", "/api/v1/user/coupon/check");
        ASSERT_EQ(checks.size(), 1u);
        // The code goes out without the blanks typed around it. The body names the plan but no
        // period, so the panel cannot judge the period here and the sheet has to check
        // limit_period in the answer.
        EXPECT_EQ(json::parse(checks[0].body), (json{{"code", "SAVE10"}, {"plan_id", 4}}));
    }
    // An empty field asks nothing.
    panel.clearRequests();
    auto sheet = sheetFor(monthPlan(4, 1000));
    // Blanks alone are trimmed to nothing, so this counts as an empty field.
    applyCoupon(*sheet, QStringLiteral("   "));
    EXPECT_EQ(panel.count(), 0u);
}

// The panel refuses in English whatever the interface shows: its known refusals read in
// the interface language, as the gift card's do; any other message stays as it came.
TEST_F(BuySheetTest, CouponRefusalsReadInTheInterfaceLanguage) {
    // Has to come before the table: its translate() calls run while the array is built and must
    // give texts in this language.
    platform::Localization::instance().setLocale(QStringLiteral("zh_CN"));
    // The limit refusal has a number inside its sentence, 2 here. The last message is not a known
    // refusal and has to come through unchanged.
    const std::pair<const char *, QString> cases[] = {
        {"This coupon has expired", QStringLiteral("该优惠券已过期")},
        {"Invalid coupon", QStringLiteral("优惠券无效")},
        {"The coupon can only be used 2 per person", translate("purchase.coupon_limit_reached")},
        {"The coupon code cannot be used for this subscription", translate("purchase.coupon_not_for_plan")},
        {"Coupon service is busy", QStringLiteral("Coupon service is busy")},
    };
    for (const auto &[refusal, shown] : cases) {
        SCOPED_TRACE(refusal);
        panel.on("POST", "/api/v1/user/coupon/check", Answer::json({{"message", refusal}}, 400));
        auto sheet = sheetFor(monthPlan(4, 1000));
        applyCoupon(*sheet, QStringLiteral("SAVE10"));
        EXPECT_FALSE(sheet->coupon());
        EXPECT_EQ(sheet->couponMessage().value_or(QString()), shown);
    }
    // The localization is one instance shared by the whole process, so later tests would otherwise
    // run in Chinese. The loop uses only EXPECT checks, so a failing case still gets here.
    platform::Localization::instance().setLocale(QStringLiteral("en"));
}

TEST_F(BuySheetTest, CouponLeavesWithItsPeriodOrItsCode) {
    json plan = monthPlan(4, 1000);
    // A second priced period gives the sheet something to switch to that the coupon, limited to
    // the month, does not cover.
    plan["year_price"] = 10000;
    panel.on("POST", "/api/v1/user/coupon/check",
             Answer::data({{"type", 2}, {"value", 10}, {"limit_period", {"month_price"}}}));

    // Another period the coupon is not for drops it; coming back does not restore it.
    auto sheet = sheetFor(plan);
    applyCoupon(*sheet, QStringLiteral("MONTH10"));
    ASSERT_EQ(sheet->discountFen(), 100);
    // The coupon goes but the typed code stays in the field, so the user can have it checked again
    // after choosing another period.
    sheet->choosePeriod(QStringLiteral("year_price"), 10000);
    EXPECT_FALSE(sheet->coupon());
    EXPECT_EQ(sheet->couponMessage(), translate("purchase.coupon_cleared"));
    EXPECT_EQ(sheet->couponText(), QStringLiteral("MONTH10"));
    sheet->choosePeriod(QStringLiteral("month_price"), 1000);
    EXPECT_FALSE(sheet->coupon());
    // The full price confirms that the discount has left the sum as well, not just the coupon.
    EXPECT_EQ(sheet->finalFen(), 1000);

    // Editing the code drops the discount at once; white space around it does not.
    applyCoupon(*sheet, QStringLiteral("MONTH10"));
    sheet->setCouponText(QStringLiteral(" MONTH10  "));
    EXPECT_EQ(sheet->discountFen(), 100);
    sheet->setCouponText(QStringLiteral("MONTH1"));
    EXPECT_FALSE(sheet->coupon());
    EXPECT_EQ(sheet->finalFen(), 1000);

    // A code edited while it is being checked is not held when the answer comes.
    panel.on("POST", "/api/v1/user/coupon/check",
             Answer::data({{"type", 2}, {"value", 10}}).after(std::chrono::milliseconds(200)));
    sheet->setCouponText(QStringLiteral("MONTH10"));
    // The task starts when it is called: checkingCoupon() is already true before runTask waits for
    // it. The delayed answer leaves room to change the text in between.
    auto check = sheet->validateCoupon();
    EXPECT_TRUE(sheet->checkingCoupon());
    sheet->setCouponText(QStringLiteral("OTHER"));
    runTask(std::move(check));
    // The answer is dropped because its code is no longer the one in the field, but the checking
    // state must still end, or the field would look busy for good.
    EXPECT_FALSE(sheet->checkingCoupon());
    EXPECT_FALSE(sheet->coupon());
}

TEST_F(BuySheetTest, NewOrderCancelsThePendingOrdersFirst) {
    serveAccount([](json &d) { d["orders"][1]["status"] = 0; }); // a second pending order
    // Taken before the submit, because the trade numbers of the two pending orders are needed
    // afterwards to see what became of them.
    const json before = account->snapshot()["orders"];
    const std::string first = before[0]["trade_no"];
    const std::string second = before[1]["trade_no"];
    const json plans = account->snapshot()["plans"];

    auto sheet = sheetFor(plans[2]);
    runTask(sheet->submitOrder());
    ASSERT_EQ(sheet->step(), 1) << (toasts.size() ? toasts.items[0].second.toStdString() : "");
    // The whole sequence is compared, not just the counts: both cancels have to come before the
    // save, and the detail is read before the payment methods.
    const std::vector<std::string> expected = {
        "GET user/order/fetch",     "POST user/order/cancel",  "POST user/order/cancel", "POST user/order/save",
        "GET user/order/detail",    "GET user/order/getPaymentMethod",
    };
    EXPECT_EQ(requestLines(), expected);
    // Status 2 is what an order has after its cancel; the new order below has 0, pending.
    EXPECT_EQ(orderOf(qs(first))["status"], 2);
    EXPECT_EQ(orderOf(qs(second))["status"], 2);
    const json created = orderOf(sheet->tradeNo());
    EXPECT_EQ(created["period"], "month_price");
    EXPECT_EQ(created["status"], 0);
    EXPECT_EQ(created["plan_id"], plans[2]["id"]);
    // The account's balance paid part of it; the rest is the order's total.
    EXPECT_EQ(sheet->orderDetail()->balanceAmount, created["balance_amount"].get<qint64>());
    // The amount to pay comes from the panel's order, not from the sheet's own final price, which
    // knows nothing of the balance used.
    EXPECT_EQ(sheet->orderTotal(), created["total_amount"].get<qint64>());
    EXPECT_EQ(sheet->paymentMethods().size(), account->snapshot()["payment_methods"].size());
    EXPECT_FALSE(sheet->submitting());
    EXPECT_EQ(logLines(QStringLiteral("Fetched payment methods: \\[\\{")).size(), 1);
}

// Only a status of the number 0 is pending; a failed cancel ends the cancelling, and
// the order is made all the same.
TEST_F(BuySheetTest, CancellingPendingOrders) {
    // Of these five, A and B are to be cancelled. The text "0" is not the number 0, the third
    // entry has no trade number to send, and PAID has another status.
    const json orders = json::array({{{"trade_no", "A"}, {"status", 0}},
                                     {{"trade_no", "TEXT"}, {"status", "0"}},
                                     {{"trade_no", ""}, {"status", 0}},
                                     {{"trade_no", "PAID"}, {"status", 3}},
                                     {{"trade_no", "B"}, {"status", 0}}});
    struct Case {
        const char *name;
        Answer cancel;
        std::vector<std::string> cancelled;
    };
    const Case cases[] = {
        {"every one cancelled", Answer::data(true), {"A", "B"}},
        {"the first cancel fails", Answer::json({{"message", "no"}}, 400), {"A"}},
    };
    // This listing is a fixed answer that cancelling does not change, so both cases start from the
    // same five orders.
    panel.on("GET", "/api/v1/user/order/fetch", Answer::data(orders));
    panel.on("POST", "/api/v1/user/order/save", Answer::data("T-1"));
    panel.on("GET", "/api/v1/user/order/detail", Answer::data({{"trade_no", "T-1"}, {"total_amount", 1000}}));
    panel.on("GET", "/api/v1/user/order/getPaymentMethod", Answer::data(json::array()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panel.clearRequests();
        panel.on("POST", "/api/v1/user/order/cancel", c.cancel);
        auto sheet = sheetFor(monthPlan(4, 1000));
        runTask(sheet->submitOrder());
        EXPECT_EQ(sheet->step(), 1);
        std::vector<std::string> cancelled;
        for (const auto &r : panel.requests("POST", "/api/v1/user/order/cancel"))
            cancelled.push_back(json::parse(r.body)["trade_no"]);
        // When the cancel of A is refused, B is not tried; order creation goes on regardless.
        EXPECT_EQ(cancelled, c.cancelled);
        // A failed cancel stays silent: the user asked for a new order, and that one was made.
        EXPECT_EQ(toasts.size(), 0u);
    }
}

TEST_F(BuySheetTest, OrderCreationFailures) {
    const json plan = monthPlan(4, 1000);
    // These three are the good answers. Each case replaces one of them, so the failure is pinned
    // to the save, the detail or the method list.
    const Answer saved = Answer::data("T-1");
    const Answer detail = Answer::data({{"trade_no", "T-1"}, {"total_amount", 1000}});
    const Answer methods = Answer::data(json::array({{{"id", 1}, {"name", "Card"}}}));
    struct Case {
        const char *name;
        Answer save, detail, methods;
        QString toast;
    };
    // A refusal by the panel shows the panel's own words, while an answer of the wrong shape gives
    // the general text. The trade number has to be a string, so 12 counts as wrong.
    const Case cases[] = {
        {"panel refuses", Answer::json({{"message", "This payment period cannot be purchased"}}, 400), detail, methods,
         QStringLiteral("This payment period cannot be purchased")},
        {"no trade number", Answer::data(12), detail, methods, translate("purchase.order_failed")},
        {"detail not a map", saved, Answer::data("gone"), methods, translate("purchase.order_failed")},
        {"methods not a list", saved, detail, Answer::data("none"), translate("purchase.order_failed")},
    };
    // Applies to every case below: the listing of pending orders fails each time, on top of the
    // failure under test.
    panel.on("GET", "/api/v1/user/order/fetch", Answer::json({{"message", "busy"}}, 500));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Toasts and log are shared by the cases; without clearing both, an earlier failure could
        // satisfy the checks for this one.
        toasts = {};
        LogBuffer::instance().clear();
        panel.on("POST", "/api/v1/user/order/save", c.save);
        panel.on("GET", "/api/v1/user/order/detail", c.detail);
        panel.on("GET", "/api/v1/user/order/getPaymentMethod", c.methods);
        auto sheet = sheetFor(plan);
        runTask(sheet->submitOrder());
        // A failed listing of the pending orders does not stop the order.
        EXPECT_GE(panel.count("POST", "/api/v1/user/order/save"), 1u);
        // Also holds where the save worked and only a later request failed: the sheet does not
        // move on to payment without both the detail and the methods.
        EXPECT_EQ(sheet->step(), 0);
        EXPECT_FALSE(sheet->submitting());
        EXPECT_TRUE(toasts.has(ToastKind::error, c.toast));
        EXPECT_EQ(logLines(QStringLiteral("order creation failed: ")).size(), 1) << allLog().toStdString();
    }
}

TEST_F(BuySheetTest, SubmitAgainCancelsTheOrderAFailedAttemptLeftPending) {
    serveAccount();
    const json plans = account->snapshot()["plans"];
    // Overrides a single route of the account. The order is really created there, but the sheet
    // stays at step 0 because the methods cannot be read.
    panel.on("GET", "/api/v1/user/order/getPaymentMethod", Answer::json({{"message", "Payment unavailable"}}, 500));
    auto sheet = sheetFor(plans[0]);
    runTask(sheet->submitOrder());
    ASSERT_EQ(sheet->step(), 0);
    ASSERT_TRUE(toasts.has(ToastKind::error, QStringLiteral("Payment unavailable")));
    // Finds the order of the failed attempt by its pending status, since the test cannot take its
    // trade number from a sheet that never reached payment.
    json left;
    const json before = account->snapshot();
    for (const json &o : before["orders"])
        if (o["status"] == 0) left = o;
    ASSERT_TRUE(left.is_object());

    account->install(panel); // the methods answer again
    runTask(sheet->submitOrder());
    ASSERT_EQ(sheet->step(), 1);
    EXPECT_EQ(orderOf(qs(left["trade_no"].get<std::string>()))["status"], 2);
    // The second attempt makes a fresh order rather than picking up the one left behind.
    EXPECT_NE(sheet->tradeNo(), qs(left["trade_no"].get<std::string>()));
}

TEST_F(BuySheetTest, CheckoutAnswers) {
    struct Case {
        const char *name;
        Answer answer;
        bool openerWorks;
        bool paid;
        QString toast; // success toast when paid, else the error
        std::vector<QString> opened;
        QString shown = {}; // the address shown to copy or open by hand
    };
    const QString page = QStringLiteral("https://pay.example.com/checkout?trade_no=T-1&sign=abc");
    // A payment link as panels write it: a query with "|", "{", a quote and a blank, a
    // line end after it.
    const std::string written = "https://pay.example.com/c?items={\"id\":7}|card&note=two words\n";
    // The expected address goes through tolerant QUrl parsing too, without the line end, so the
    // test need not spell out which characters come back encoded.
    const QString writtenUrl = QUrl(QStringLiteral("https://pay.example.com/c?items={\"id\":7}|card&note=two words"),
                                    QUrl::TolerantMode).toString();
    // What counts is the data, not the type: true means paid at once, an http or https address is
    // opened, an address of another scheme is refused, and anything else is a failure. For an
    // opened address the paid signal comes without a success toast, as the payment itself still
    // happens in the browser.
    const Case cases[] = {
        {"address as panels write it", Answer::data(written), true, true, {}, {writtenUrl}},
        {"true", Answer::json({{"type", -1}, {"data", true}}), true, true, translate("purchase.pay_success"), {}},
        {"web address", Answer::json({{"type", 1}, {"data", page.toStdString()}}), true, true, {}, {page}},
        {"http in capitals", Answer::data("HTTP://pay.example.com/x"), true, true, {}, {QStringLiteral("http://pay.example.com/x")}},
        {"app address", Answer::json({{"type", 0}, {"data", "weixin://wxpay/bizpayurl?pr=secret"}}), true, false,
         translate("purchase.pay_address_refused"), {}},
        {"file address", Answer::data("file:///etc/passwd"), true, false, translate("purchase.pay_address_refused"), {}},
        {"false", Answer::data(false), true, false, translate("purchase.pay_failed"), {}},
        {"number", Answer::data(12), true, false, translate("purchase.pay_failed"), {}},
        {"no data", Answer::json({{"type", 1}}), true, false, translate("purchase.pay_failed"), {}},
        {"panel error", Answer::json({{"message", "Payment gateway error"}}, 500), true, false,
         QStringLiteral("Payment gateway error"), {}},
        // No browser took it: no failure, the address to copy or open by hand.
        {"browser fails", Answer::data(page.toStdString()), false, false, {}, {page}, page},
    };
    panel.on("GET", "/api/v1/user/order/fetch", Answer::data(json::array()));
    panel.on("POST", "/api/v1/user/order/save", Answer::data("T-1"));
    panel.on("GET", "/api/v1/user/order/detail", Answer::data({{"trade_no", "T-1"}, {"total_amount", 1000}}));
    panel.on("GET", "/api/v1/user/order/getPaymentMethod",
             Answer::data(json::array({{{"id", 3}, {"name", "Card"}}, {{"id", 5}, {"name", "Wallet"}}})));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toasts = {};
        paid = 0;
        opened.clear();
        // The address is recorded even when the opener is set to fail, which is why the last case
        // expects the page both as opened and as shown.
        openerWorks = c.openerWorks;
        LogBuffer::instance().clear();
        panel.on("POST", "/api/v1/user/order/checkout", c.answer);
        auto sheet = sheetFor(monthPlan(4, 1000));
        runTask(sheet->submitOrder());
        ASSERT_EQ(sheet->step(), 1);
        // The second of the two methods, so the checkout body proves that the user's choice is
        // sent rather than the first entry.
        sheet->selectMethod(5);
        panel.clearRequests();
        runTask(sheet->pay());
        const auto checkouts = panel.requests("POST", "/api/v1/user/order/checkout");
        ASSERT_EQ(checkouts.size(), 1u);
        EXPECT_EQ(json::parse(checkouts[0].body), (json{{"trade_no", "T-1"}, {"method", 5}}));
        EXPECT_EQ(paid, c.paid ? 1 : 0);
        EXPECT_FALSE(sheet->paying());
        EXPECT_EQ(opened, c.opened);
        // Empty where no address is on show, so every case but the failed browser also checks that
        // none is offered for copying.
        EXPECT_EQ(sheet->paymentAddress() ? sheet->paymentAddress()->toString() : QString(), c.shown);
        if (c.toast.isEmpty()) EXPECT_EQ(toasts.size(), 0u);
        else EXPECT_TRUE(toasts.has(c.paid ? ToastKind::success : ToastKind::error, c.toast));
        // A refused address never reaches the log.
        EXPECT_FALSE(allLog().contains(QStringLiteral("secret"))) << allLog().toStdString();
    }
}

TEST_F(BuySheetTest, ASheetClosedWhileTheOrderIsReadSendsNothingMore) {
    panel.on("GET", "/api/v1/user/order/fetch", Answer::data(json::array()));
    panel.on("POST", "/api/v1/user/order/save", Answer::data("T-1"));
    // Holds the detail answer back until the gate is opened, so the sheet can be closed at exactly
    // this point of the order.
    auto detail = std::make_shared<fakepanel::Gate>();
    panel.on("GET", "/api/v1/user/order/detail", Answer::data({{"trade_no", "T-1"}, {"total_amount", 1000}}).until(detail));
    panel.on("GET", "/api/v1/user/order/getPaymentMethod", Answer::data(json::array({{{"id", 3}, {"name", "Card"}}})));
    QWidget window;
    window.resize(440, 800);
    window.show();
    // A raw pointer is enough here because it is not used once the sheet has been closed; the
    // sheet is deleted before the detail arrives.
    BuySheet *sheet = showBuySheet(&window, PlanData::fromJson(monthPlan(4, 1000)), 1000, QStringLiteral("month_price"), false, browser);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    // Closing any earlier could stop the order before the detail was asked for, and the test would
    // then pass without covering this moment.
    waitUntil([&] { return panel.count("GET", "/api/v1/user/order/detail") == 1; });
    // Escape closes the sheet while the detail is on its way.
    QTest::keyClick(platform::Sheet::openSheets().last(), Qt::Key_Escape);
    ASSERT_TRUE(platform::Sheet::openSheets().isEmpty());
    // The closed sheet goes, as the application's event loop lets it go at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The detail comes: what follows it in the program has run once no request is out.
    detail->open();
    waitUntil([&] { return !clock.outsideWorkUnderWay(); });
    // The check below is for something that must not happen, so whatever follows the answer has to
    // get its chance to run first.
    SteppedClock::settle();
    EXPECT_FALSE(clock.outsideWorkUnderWay());
    EXPECT_EQ(panel.count("GET", "/api/v1/user/order/getPaymentMethod"), 0u);
}

TEST_F(BuySheetTest, APaymentPageNoBrowserTookIsShownAndTheReturnSeesItPaid) {
    // Shared with the clock function by value, so the time stays valid for as long as that
    // function is kept. Being atomic, it can be moved on here while another thread reads it.
    auto time = std::make_shared<std::atomic<int64_t>>(std::time(nullptr));
    accountClock = [time] { return time->load(); };
    // No balance to pay with: the order has something left to pay in the browser.
    serveAccount([](json &data) { data["user"]["balance"] = 0; });
    openerWorks = false;
    QWidget window;
    window.resize(440, 800);
    window.show();
    const PlanData plan = PlanData::fromJson(account->snapshot()["plans"][0]);
    // Turns null if the sheet is deleted, which the wait after the pay click relies on.
    QPointer<BuySheet> sheet = showBuySheet(&window, plan, plan.monthPrice.value_or(0), QStringLiteral("month_price"), false, browser);
    ASSERT_NE(sheet, nullptr);
    toasts.watch(sheet->state());
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    waitUntil([&] { return sheet->state()->step() == 1; });
    QTest::mouseClick(sheet->payButton(), Qt::LeftButton);
    // Also ends when the sheet has gone, so that the next check reports it instead of the wait
    // reading a deleted sheet.
    waitUntil([&] { return !sheet || sheet->paymentAddressBox() != nullptr; });
    ASSERT_TRUE(sheet);
    ASSERT_EQ(opened.size(), 1u);
    // The box shows the fully encoded form, so the text copied from it stays a usable address even
    // with special characters.
    EXPECT_EQ(sheet->paymentAddressBox()->addressText(), QUrl(opened[0]).toString(QUrl::FullyEncoded));
    EXPECT_FALSE(toasts.has(ToastKind::error, translate("purchase.pay_failed")));
    EXPECT_EQ(platform::Sheet::openSheets().size(), 1); // the sheet stays with the address

    QTest::mouseClick(sheet->paymentAddressBox()->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet->paymentAddressBox()->addressText());
    EXPECT_TRUE(toasts.has(ToastKind::success, translate("purchase.pay_address_copied")));
    // The opener still fails, so this second attempt is recorded and gives its own error about the
    // browser, not one about the payment.
    QTest::mouseClick(sheet->paymentAddressBox()->openButton(), Qt::LeftButton);
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("purchase.browser_failed")));
    EXPECT_EQ(opened.size(), 2u);

    // Paid in a browser meanwhile; back in the application the sheet reads the order.
    *time += fakepanel::DemoAccount::kPaymentSeconds + 1;
    ASSERT_TRUE(leaveAndComeBack(window));
    // The sheet closes by itself once the order reads as paid; nothing in the test closes it.
    waitUntil([&] { return platform::Sheet::openSheets().isEmpty(); });
    EXPECT_TRUE(toasts.has(ToastKind::success, translate("purchase.pay_success")));
}

TEST_F(BuySheetTest, PayNeedsAMethodAndAnOrder) {
    panel.on("GET", "/api/v1/user/order/fetch", Answer::data(json::array()));
    panel.on("POST", "/api/v1/user/order/save", Answer::data("T-1"));
    panel.on("GET", "/api/v1/user/order/detail", Answer::data({{"trade_no", "T-1"}, {"total_amount", 1000}}));
    // A null list is taken as no methods and the order still reaches step 1, unlike the text
    // "none" in OrderCreationFailures, which fails it.
    panel.on("GET", "/api/v1/user/order/getPaymentMethod", Answer::data(nullptr));
    auto sheet = sheetFor(monthPlan(4, 1000));
    // Has no check of its own; the checkout count of 0 at the end covers this call as well as the
    // one after the order.
    runTask(sheet->pay()); // no order yet
    runTask(sheet->submitOrder());
    ASSERT_EQ(sheet->step(), 1);
    EXPECT_TRUE(sheet->paymentMethods().empty());
    EXPECT_FALSE(sheet->selectedMethod());
    runTask(sheet->pay());
    EXPECT_EQ(panel.count("POST", "/api/v1/user/order/checkout"), 0u);
}

TEST_F(BuySheetTest, PeriodsOnOffer) {
    json plan = monthPlan(4, 1000);
    // The plan now holds each kind: a price of 0 and a null year price, neither offered, and a
    // reset price, left out of an ordinary purchase.
    plan["quarter_price"] = 0;
    plan["onetime_price"] = 5000;
    plan["reset_price"] = 800;
    const auto keys = [](const BuySheetState &sheet) {
        QStringList out;
        for (const PeriodOffer &o : sheet.availablePeriods()) out << o.key;
        return out;
    };
    const PlanData data = PlanData::fromJson(plan);
    EXPECT_EQ(keys(BuySheetState(data, QStringLiteral("month_price"), 1000)),
              (QStringList{QStringLiteral("month_price"), QStringLiteral("onetime_price")}));
    // With true, only the reset period is offered, though the month and one-time prices are still
    // set.
    EXPECT_EQ(keys(BuySheetState(data, QStringLiteral("reset_price"), 800, true)), QStringList{QStringLiteral("reset_price")});
    plan["reset_price"] = 0;
    EXPECT_TRUE(keys(BuySheetState(PlanData::fromJson(plan), QStringLiteral("reset_price"), 0, true)).isEmpty());

    // A sheet opened on a period it does not offer keeps that period for the order.
    panel.on("GET", "/api/v1/user/order/fetch", Answer::data(json::array()));
    // The refusal is on purpose: only the body of the save request matters here, and the order
    // need go no further.
    panel.on("POST", "/api/v1/user/order/save", Answer::json({{"message", "stop"}}, 400));
    BuySheetState sheet(PlanData::fromJson(monthPlan(4, 0)), QStringLiteral("year_price"), 9900, false, browser);
    EXPECT_TRUE(sheet.availablePeriods().empty());
    runTask(sheet.submitOrder());
    // The body carries the period the sheet was opened with and no price, so the amount is left to
    // the panel. Without a coupon no field for one is sent.
    EXPECT_EQ(json::parse(panel.requests("POST", "/api/v1/user/order/save")[0].body),
              (json{{"plan_id", 4}, {"period", "year_price"}}));
}

} // namespace
