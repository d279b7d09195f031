// Orders against the fake panel's demo account: the list and its cards, one status
// table for list and detail, paying a pending order and the poll that sees it paid,
// cancelling, and the amounts, fees and status answers the panel may send in odd forms.
#include "purchase/purchase_fixture.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/list_page.h"
#include "components/payment_address_box.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "platform/navigation.h"
#include "screens/dash/settings/billing/order_detail_page.h"
#include "screens/dash/settings/billing/order_detail_state.h"
#include "screens/dash/settings/billing/orders_page.h"
#include "screens/dash/settings/billing/orders_state.h"
#include "services/panel/order_service.h"
#include "services/payment_return.h"
#include "support/window_focus.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <ctime>
#include <memory>

namespace {

// The tests run the order list, the order detail page and their states against the fake panel,
// following one pending order of the demo account, named here, from display to payment or
// cancellation. Opening the payment page does not make an order paid: the detail's poll, a return
// to the window or a reload of the list finds that out. PaymentReturn links these, as it holds the
// awaited order and announces the payment once. Time belongs to the fixture, so a test pays an
// order by checking out and then moving the clock on. Odd answers are put in place after
// serveAccount, over the account's own.
const QString kPending = QStringLiteral("2026121514253391821");

class OrdersTest : public PurchaseTest {
protected:
    void SetUp() override {
        PurchaseTest::SetUp();
        // Writes through the reference into the shared time, so the account starts at the present
        // moment.
        now = std::time(nullptr);
        // The fake panel's threads may still read the clock while this fixture is being
        // torn down, so the clock holds the time itself rather than the fixture.
        accountClock = [time = time] { return time->load(); };
    }
    // Replaces the account's detail answer with a hand-made order, whichever order is asked for.
    void answerDetail(const json &order) { panel.on("GET", "/api/v1/user/order/detail", Answer::data(order)); }
    void answerMethods(const json &methods) { panel.on("GET", "/api/v1/user/order/getPaymentMethod", Answer::data(methods)); }
    size_t count(const char *method, const char *path) const { return panel.count(method, std::string("/api/v1/") + path); }

    // Has to stay above the reference below: members are initialised in the order of declaration,
    // and the reference binds to what this one points to.
    std::shared_ptr<std::atomic<int64_t>> time = std::make_shared<std::atomic<int64_t>>(0);
    std::atomic<int64_t> &now = *time;
};

// Paid covers 1, 3 and 4. A number outside the table, such as 9, gets the pending text, but its
// colour still differs from the paid one. A period without a label is shown as the panel sent it,
// and a null one stays empty.
TEST(OrderStatus, OneTableForListAndDetail) {
    const std::pair<qint64, const char *> cases[] = {
        {0, "orders.status_pending"}, {1, "orders.status_paid"}, {2, "orders.status_cancelled"},
        {3, "orders.status_paid"},    {4, "orders.status_paid"}, {9, "orders.status_pending"},
    };
    for (const auto &[status, key] : cases) EXPECT_EQ(orderStatusLook(status).textKey, QLatin1String(key)) << status;
    EXPECT_NE(orderStatusLook(4).color, orderStatusLook(9).color);
    EXPECT_EQ(orderPeriodLabel(QStringLiteral("deposit")), translate("purchase.deposit"));
    EXPECT_EQ(orderPeriodLabel(QStringLiteral("weekly_price")), QStringLiteral("weekly_price"));
    EXPECT_EQ(orderPeriodLabel(QString()), QString());
}

TEST_F(OrdersTest, ListShowsEveryOrderAndOpensItsDetail) {
    serveAccount();
    platform::Navigator nav;
    auto *page = new OrdersPage(browser);
    nav.push(page);
    nav.resize(440, 800);
    nav.show();
    // The page loads on its own once built, and its rows and cards are complete only after that.
    waitUntil([&] { return !page->state()->loading(); });
    const size_t orders = account->snapshot()["orders"].size();
    // The expected number comes from the account and not from a literal, so orders added to the
    // demo data do not break the test.
    ASSERT_EQ(page->state()->rows().size(), orders);
    EXPECT_EQ(page->cards().size(), orders);
    EXPECT_FALSE(page->list()->showsEmpty());

    // The first card must open the first order on the panel, which also shows that the list keeps
    // the panel's order.
    QTest::mouseClick(page->cards().front(), Qt::LeftButton);
    waitUntil([&] { return nav.depth() == 2; });
    auto *detail = qobject_cast<OrderDetailPage *>(nav.top());
    // The cast gives null for any other kind of page, so this checks the type before the state is
    // used.
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->state()->tradeNo(), qs(account->snapshot()["orders"][0]["trade_no"]));
}

TEST_F(OrdersTest, EmptyAndFailedListsShowTheirViews) {
    serveAccount();
    // A text where a list belongs is read as no orders, not as an error.
    panel.on("GET", "/api/v1/user/order/fetch", Answer::data("no list"));
    OrdersPage page(browser);
    page.show();
    waitUntil([&] { return !page.state()->loading(); });
    EXPECT_TRUE(page.list()->showsEmpty());

    panel.on("GET", "/api/v1/user/order/fetch", Answer::json({{"message", "维护中"}}, 500));
    // The same page is loaded again, so the error view has to take the place of the empty one.
    runTask(page.state()->load());
    EXPECT_TRUE(page.list()->showsError());
    // The panel's own message is kept as the error text.
    EXPECT_EQ(*page.state()->errorText(), QStringLiteral("维护中"));
}

TEST_F(OrdersTest, PendingOrderIsPaidAndThePollSeesIt) {
    serveAccount();
    // Attached before the page exists, so an announcement cannot be missed.
    QSignalSpy announced(&PaymentReturn::instance(), &PaymentReturn::orderPaid);
    OrderDetailPage page(kPending, browser);
    page.show();
    OrderDetailPageState *state = page.state();
    // The stepped clock is used here instead of waitUntil because the poll runs on a timer, and
    // stepping saves real waiting.
    clock.runUntil([&] { return !state->loading(); });
    ASSERT_TRUE(state->isPending());
    // Polling starts with the load of a pending order, before Pay is pressed, so a payment made
    // elsewhere is noticed as well.
    EXPECT_TRUE(state->polling());
    ASSERT_EQ(page.methodRows().size(), 3u);

    // The second method charges 2 %: the fee row and the total follow the choice.
    QTest::mouseClick(page.methodRows()[1], Qt::LeftButton);
    // The chosen method is its id on the panel, which is 2 for the second row, not the row's
    // index.
    clock.runUntil([&] { return state->chosenMethod() == 2; });
    EXPECT_EQ(state->fee(), 156);
    EXPECT_TRUE(page.orderRows().contains(translate("purchase.fee") + ": ¥1.56"));

    QTest::mouseClick(page.payButton(), Qt::LeftButton);
    QTest::mouseClick(page.payButton(), Qt::LeftButton); // a second tap sends nothing
    // Waits for the end of paying too, so that a second checkout, had the second tap started one,
    // would be counted below.
    clock.runUntil([&] { return !opened.empty() && !state->paying(); });
    EXPECT_EQ(count("POST", "user/order/checkout"), 1u);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(state->isPending()); // the browser pays; the poll notices

    // Moves the account past its payment time; the next check by the poll then finds the order
    // paid.
    now += fakepanel::DemoAccount::kPaymentSeconds + 1;
    // The status is judged only with an order present and no load running, so the wait cannot end
    // in the middle of the reload.
    clock.runUntil([&] { return !state->loading() && state->order() && !state->isPending(); });
    EXPECT_EQ(state->status(), 3);
    // A settled order must stop the timer, or the page would go on asking the panel.
    EXPECT_FALSE(state->polling());
    EXPECT_EQ(page.statusText(), translate("orders.status_paid"));
    EXPECT_EQ(page.payButton(), nullptr); // no payment section once paid
    // The balance and the plan are read again wherever they show; the payment is settled.
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced[0][0].toString(), kPending);
    EXPECT_FALSE(PaymentReturn::instance().expecting());
}

// My orders listing the awaited order as paid (paid where no return was seen: on
// another device) says so once, and the payment is no longer awaited.
TEST_F(OrdersTest, TheListShowingTheAwaitedOrderPaidAnnouncesIt) {
    serveAccount();
    QSignalSpy announced(&PaymentReturn::instance(), &PaymentReturn::orderPaid);
    // Registers the order as awaited, as though a payment had been started in this application.
    PaymentReturn::instance().expect(kPending);
    OrdersPage list(browser);
    list.show();
    waitUntil([&] { return !list.state()->loading(); });
    EXPECT_EQ(announced.count(), 0); // still pending
    EXPECT_TRUE(PaymentReturn::instance().expecting());

    // Paid by a checkout elsewhere.
    runTask(OrderService::checkout(kPending, account->snapshot()["payment_methods"][0]["id"].get<qint64>()));
    now += fakepanel::DemoAccount::kPaymentSeconds + 1;
    runTask(list.state()->load());
    // The second load finds the order paid again, but it is no longer awaited, so the count below
    // stays at one.
    runTask(list.state()->load());
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced[0][0].toString(), kPending);
    EXPECT_FALSE(PaymentReturn::instance().expecting());
}

TEST_F(OrdersTest, CancelledOrderLeavesThePendingStateAndTheListReloads) {
    serveAccount();
    platform::Navigator nav;
    auto *list = new OrdersPage(browser);
    nav.push(list);
    nav.show();
    waitUntil([&] { return !list->state()->loading(); });
    // Opened through the list, so that the list can follow what happens on the detail page.
    auto *detail = qobject_cast<OrderDetailPage *>(list->openOrder(kPending));
    waitUntil([&] { return !detail->state()->loading(); });
    ToastLog toasts;
    toasts.watch(detail->state());
    // Taken before the cancel, so the list's reload shows as a higher count.
    const size_t fetches = count("GET", "user/order/fetch");
    QTest::mouseClick(detail->cancelButton(), Qt::LeftButton);
    // The detail page leaves by itself once the panel has accepted the cancel.
    waitUntil([&] { return nav.depth() == 1; });
    // Looks at the panel's side first: status 2 is cancelled.
    EXPECT_EQ(orderOf(kPending)["status"], 2);
    // Both the new request and its end are awaited, or the rows below could still be the old ones.
    waitUntil([&] { return count("GET", "user/order/fetch") > fetches && !list->state()->loading(); });
    for (const OrderEntry &o : list->state()->rows()) {
        if (o.tradeNo == kPending) {
            EXPECT_EQ(o.status, 2);
        }
    }
    EXPECT_TRUE(toasts.has(ToastKind::success, translate("orders.status_cancelled")));
}

TEST_F(OrdersTest, ARefusedCancelSaysWhyAndTheOrderStaysFollowed) {
    serveAccount();
    // The panel's message when it gives one, else the page's own text.
    const std::pair<Answer, QString> refusals[] = {
        {Answer::json({{"message", "The order is being paid"}}, 400), QStringLiteral("The order is being paid")},
        {Answer::text("<html>oops</html>", 400, "text/html"), translate("network.operation_failed")},
    };
    for (const auto &[answer, said] : refusals) {
        panel.on("POST", "/api/v1/user/order/cancel", answer);
        // A new state in each round can load the same order, since a refused cancel leaves it
        // pending on the panel.
        OrderDetailPageState state(kPending);
        ASSERT_TRUE(runTask(state.load()));
        ToastLog toasts;
        toasts.watch(&state);
        QSignalSpy cancelled(&state, &OrderDetailPageState::cancelled);
        runTask(state.cancelOrder());
        EXPECT_FALSE(state.cancelling());
        // The signal means that the order is gone, so a refusal must not raise it.
        EXPECT_EQ(cancelled.size(), 0);
        // The order can still be paid, so the poll has to go on after the refusal.
        EXPECT_TRUE(state.polling());
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts.items[0], std::make_pair(ToastKind::error, said));
    }
}

// While the cancel runs, its button shows a spinner in place of its text and neither
// button takes a click; the pay box stands in the primary colour with the total in the
// on-primary colour.
TEST_F(OrdersTest, TheCancelShowsItsSpinnerInThePayBox) {
    serveAccount();
    platform::Navigator nav;
    // A plain page underneath gives the detail page somewhere to return to, so leaving it shows as
    // a depth of 1.
    nav.push(new QWidget);
    auto *detail = new OrderDetailPage(kPending, browser);
    nav.push(detail);
    nav.show();
    waitUntil([&] { return !detail->state()->loading() && detail->cancelButton(); });
    auto *box = detail->findChild<QWidget *>(QStringLiteral("payBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->styleSheet().contains(cssColor(AppTheme::current().primary)));
    const QString label = detail->cancelButton()->text();
    EXPECT_FALSE(label.isEmpty());
    // Holds the answer back, so the busy look stays until the test opens the gate.
    auto answer = std::make_shared<fakepanel::Gate>();
    panel.on("POST", "/api/v1/user/order/cancel", Answer::data(true).until(answer));
    QTest::mouseClick(detail->cancelButton(), Qt::LeftButton);
    // The state turns first and the button follows, so both are awaited before the spinner is
    // looked for.
    waitUntil([&] { return detail->state()->cancelling() && detail->cancelButton()->text().isEmpty(); });
    auto *spinner = detail->cancelButton()->findChild<ActivitySpinner *>();
    ASSERT_NE(spinner, nullptr);
    // isHidden asks only whether the spinner itself was hidden, whatever the state of the widgets
    // around it.
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_FALSE(detail->cancelButton()->isEnabled());
    // Pay is blocked too, so an order cannot be paid while its cancel is under way.
    EXPECT_FALSE(detail->payButton()->isEnabled());
    answer->open();
    waitUntil([&] { return nav.depth() == 1; });
}

TEST_F(OrdersTest, PollReadsTheStatusLenientlyAndIgnoresFailures) {
    serveAccount();
    OrderDetailPageState state(kPending, browser);
    ASSERT_TRUE(runTask(state.load()));
    ASSERT_TRUE(state.polling());
    // The reload of the order is counted from here, which leaves out the first load.
    const size_t details = count("GET", "user/order/detail");
    // A failing check and a pending "0" change nothing; the timer keeps asking.
    panel.onSequence("GET", "/api/v1/user/order/check",
                     {Answer::json({{"message", "busy"}}, 500), Answer::data("0"), Answer::data(nullptr), Answer::data("3")});
    // Three checks cover the first three answers; the count of detail reads must not have moved by
    // then.
    clock.runUntil([&] { return count("GET", "user/order/check") >= 3; });
    EXPECT_EQ(count("GET", "user/order/detail"), details);
    EXPECT_TRUE(state.polling());
    // "3" is a status other than pending: one reload, which finds the order still
    // pending on the panel and polls on.
    clock.runUntil([&] { return count("GET", "user/order/detail") == details + 1; });
}

TEST_F(OrdersTest, AmountsReadLenientlyAndFeesNeedSomethingToPay) {
    serveAccount();
    // The fixed part of the fee is in fen, and the percentage comes as text.
    answerMethods(json::array({{{"id", 7}, {"name", "Card"}, {"handling_fee_fixed", 100}, {"handling_fee_percent", "1.5"}}}));
    // The status and the total are texts and must count as numbers. The balance of 1e30 fits no
    // 64-bit integer.
    answerDetail({{"trade_no", "T1"}, {"status", "0"}, {"total_amount", "1990"}, {"period", "month_price"},
                  {"created_at", 0}, {"balance_amount", 1e30}, {"plan", {{"name", "Basic"}, {"month_price", 1990}}}});
    OrderDetailPage page(QStringLiteral("T1"), browser);
    waitUntil([&] { return !page.state()->loading(); });
    OrderDetailPageState *state = page.state();
    EXPECT_TRUE(state->isPending());
    EXPECT_EQ(state->totalAmount(), 1990);
    EXPECT_EQ(state->fee(), 130); // 1990 × 1.5 % = 29.85 -> 30, plus 100
    EXPECT_TRUE(page.orderRows().contains(translate("purchase.order_amount") + ": ¥19.90"));
    // The impossible balance is treated as nothing to deduct, so its row is left out instead of
    // showing a false amount.
    EXPECT_FALSE(page.orderRows().join('\n').contains(translate("purchase.balance_deduct")));

    // Nothing to pay: no fee anywhere and no method list, Pay still sends the method.
    answerDetail({{"trade_no", "T1"}, {"status", 0}, {"total_amount", -5}});
    runTask(state->load());
    EXPECT_EQ(state->fee(), 0);
    EXPECT_FALSE(state->showsMethods());
    // The method rows from the first order must be gone after the reload, not just hidden in the
    // state.
    EXPECT_TRUE(page.methodRows().empty());
    EXPECT_FALSE(page.orderRows().join('\n').contains(translate("purchase.fee")));
}

TEST_F(OrdersTest, CheckoutAnswersAreJudgedAsTheBuySheetJudgesThem) {
    serveAccount();
    OrderDetailPageState state(kPending, browser);
    ToastLog toasts;
    toasts.watch(&state);
    ASSERT_TRUE(runTask(state.load()));
    // One row of the table: what the panel answers, whether a page may be opened, and the key of
    // the toast, where null means that no toast is expected.
    struct Case {
        json answer;
        bool opens;
        const char *toast;
    };
    // A text is taken as an address, and one with a script scheme is refused. Blanks and line ends
    // around a web address do not matter, nor do the braces, bar and space inside it. The plain
    // values true and false mean paid and failed.
    const Case cases[] = {
        {"javascript:alert(1)", false, "purchase.pay_address_refused"},
        {"  https://pay.example/c?x={1}|y z\r\n", true, nullptr},
        {false, false, "purchase.pay_failed"},
        {true, false, "purchase.pay_success"},
    };
    for (const Case &c : cases) {
        panel.on("POST", "/api/v1/user/order/checkout", Answer::data(c.answer));
        // Both logs are emptied before each checkout, since the checks count only what this round
        // brought.
        opened.clear();
        toasts.items.clear();
        runTask(state.checkout());
        EXPECT_EQ(!opened.empty(), c.opens) << c.answer.dump();
        ASSERT_EQ(toasts.size(), c.toast ? 1u : 0u) << c.answer.dump();
        if (c.toast) {
            EXPECT_EQ(toasts.items[0].second, translate(QLatin1String(c.toast))) << c.answer.dump();
        }
    }
}

TEST_F(OrdersTest, APaymentPageNoBrowserTookIsShownAndTheReturnReadsTheOrderAgain) {
    serveAccount();
    // The opener will note the address but report that nothing took it.
    openerWorks = false;
    OrderDetailPage page(kPending, browser);
    page.resize(420, 900);
    page.show();
    OrderDetailPageState *state = page.state();
    ToastLog toasts;
    toasts.watch(state);
    waitUntil([&] { return !state->loading(); });
    QTest::mouseClick(page.payButton(), Qt::LeftButton);
    waitUntil([&] { return page.paymentAddressBox() != nullptr; });
    EXPECT_EQ(toasts.size(), 0u); // no "payment failed"
    // The attempt is recorded although it failed, which gives the address to compare with the box.
    ASSERT_EQ(opened.size(), 1u);
    // The box shows the fully encoded form, which can be copied as it stands.
    EXPECT_EQ(page.paymentAddressBox()->addressText(), QUrl(opened[0]).toString(QUrl::FullyEncoded));

    // Back from the browser: the order is read again at once.
    const size_t reads = count("GET", "user/order/detail");
    ASSERT_TRUE(leaveAndComeBack(page));
    waitUntil([&] { return count("GET", "user/order/detail") > reads && !state->loading(); });

    // A browser takes it now.
    openerWorks = true;
    ASSERT_NE(page.paymentAddressBox(), nullptr);
    QTest::mouseClick(page.paymentAddressBox()->openButton(), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2u);
    // Once the page has been opened the box has no more use, and both the widget and the address
    // in the state must go.
    waitUntil([&] { return page.paymentAddressBox() == nullptr; });
    EXPECT_FALSE(state->paymentAddress().has_value());
}

TEST_F(OrdersTest, DepositOrderShowsItsBonusRows) {
    serveAccount();
    // The bonus key is spelled as the panel sends it. Its value is the text "0", and the received
    // amount is absent.
    answerDetail({{"trade_no", "D1"}, {"status", 3}, {"total_amount", 10000}, {"period", "deposit"}, {"bounus", "0"}});
    OrderDetailPage page(QStringLiteral("D1"), browser);
    waitUntil([&] { return !page.state()->loading(); });
    const QStringList rows = page.orderRows();
    // Here both rows appear even at zero, unlike the deposit sheet, which leaves them out when
    // there is no bonus.
    EXPECT_TRUE(rows.contains(translate("deposit.bonus_amount") + ": ¥0.00"));
    EXPECT_TRUE(rows.contains(translate("deposit.actual_received") + ": ¥0.00"));
    // Status 3 is already paid, so there is nothing to poll for.
    EXPECT_FALSE(page.state()->polling());
}

} // namespace
