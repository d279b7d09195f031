// The panel services against the fake panel: the request each call sends (method,
// path, query, body) and the record it gives back, answers of the wrong shape, and
// failures reaching the caller as the landed failure types.

#include "panel_fixture.h"

#include "models/json_convert.h"
#include "services/panel/account_service.h"
#include "services/panel/auth_service.h"
#include "services/panel/client_service.h"
#include "services/panel/coupon_service.h"
#include "services/panel/gift_card_service.h"
#include "services/panel/invite_service.h"
#include "services/panel/notice_service.h"
#include "services/panel/order_service.h"
#include "services/panel/panel_call.h"
#include "services/panel/plan_service.h"
#include "services/panel/session_service.h"
#include "services/panel/ticket_service.h"
#include "services/panel/traffic_log_service.h"

#include "platform/localization.h"
#include "services/app_logger.h"

using fakepanel::Answer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

using Params = fakepanel::HeaderList;

// Checks the panel services from both ends: what each call puts on the wire and what it makes of
// the answer. SetUp points the session straight at the in-process panel and stores the token
// tok-1, so a service call sends its own request and nothing before it. Most ordinary calls sit in
// one table that a single loop runs, registering the answer, making the call and comparing the
// recorded request. The tests after it replace routes one at a time to cover wrong shapes,
// failures, gift-card dialects, session order and redirects.
class PanelServicesTest : public PanelTest {
protected:
    // The base set-up resets the request state, so it has to come first; the address and token set
    // after it would otherwise be at risk of being wiped. The panel is a member and already
    // listens by the time its address is read here.
    void SetUp() override {
        PanelTest::SetUp();
        PanelSession::instance().setApiBase(qs(panel.url()));
        runTask(saveAuthToken(QStringLiteral("tok-1")));
    }
    FakePanel panel;
};

// One call of a service: what it must send, what the panel answers, and a check of
// what the call gives back.
struct Call {
    const char *name;
    const char *method;
    const char *path; // under /api/v1/
    // Compared as an ordered list of decoded pairs, so both the order of the parameters and their
    // escaping matter.
    Params query;
    json body; // null: no body
    json data; // the answer's "data"
    // Makes the call and checks its result. A failed ASSERT in here returns from this function
    // alone, so the loop still goes on to check the request that was sent.
    std::function<void()> run;
};

} // namespace

TEST_F(PanelServicesTest, EachCallSendsItsRequestAndGivesItsRecord) {
    // In these braces a list of pairs that each start with a string becomes a JSON object, while
    // json::array marks what must be a list. Rows run in order and may share a path, because the
    // loop registers each answer just before its call.
    const std::vector<Call> calls = {
        {"sign in", "POST", "passport/auth/login", {}, {{"email", "a@b.c"}, {"password", "pw"}}, {{"auth_data", "T"}},
         [] { EXPECT_EQ(runTask(AuthService::signIn("a@b.c", "pw")), "T"); }},
        {"register", "POST", "passport/auth/register", {},
         {{"email", "a@b.c"}, {"password", "pw"}, {"email_code", "123"}, {"invite_code", "inv"}}, true,
         [] { runTask(AuthService::registerAccount("a@b.c", "pw", QStringLiteral("123"), QStringLiteral("inv"))); }},
        {"register without code or invite", "POST", "passport/auth/register", {}, {{"email", "a@b.c"}, {"password", "pw"}},
         true, [] { runTask(AuthService::registerAccount("a@b.c", "pw", std::nullopt, std::nullopt)); }},
        {"send code", "POST", "passport/comm/sendEmailVerify", {}, {{"email", "a@b.c"}}, true,
         [] { runTask(AuthService::sendEmailCode("a@b.c")); }},
        {"reset password", "POST", "passport/auth/forget", {},
         {{"email", "a@b.c"}, {"password", "pw"}, {"email_code", "9"}}, true,
         [] { runTask(AuthService::resetPassword("a@b.c", "pw", "9")); }},
        {"quick login", "POST", "passport/auth/getQuickLoginUrl", {}, nullptr, "https://panel/login?x=1",
         [] { EXPECT_EQ(runTask(AuthService::quickLoginUrl()), QStringLiteral("https://panel/login?x=1")); }},
        {"subscription", "GET", "user/getSubscribe", {}, nullptr,
         {{"token", "sub-t"}, {"plan_id", "3"}, {"u", 5}, {"subscribe_url", "https://s/x"}},
         [] {
             const auto sub = runTask(AccountService::fetchSubscribe());
             ASSERT_TRUE(sub);
             // The panel sent the plan id as the string "3"; numbers in text form are accepted for
             // this field.
             EXPECT_EQ(sub->planId, 3);
             EXPECT_EQ(sub->token, "sub-t");
             EXPECT_EQ(sub->subscribeUrl, "https://s/x");
         }},
        {"user info", "GET", "user/info", {}, nullptr, {{"email", "a@b.c"}, {"balance", 1999.7}, {"auto_renewal", 1}},
         [] {
             const auto info = runTask(AccountService::fetchUserInfo());
             ASSERT_TRUE(info);
             EXPECT_EQ(info->email, QStringLiteral("a@b.c"));
             // Fractions are cut off and not rounded: 1999.7 becomes 1999.
             EXPECT_EQ(info->balance, 1999);
             EXPECT_TRUE(info->autoRenewalOn());
         }},
        {"auto renewal off", "POST", "user/update", {}, {{"auto_renewal", 0}}, true,
         [] { runTask(AccountService::setAutoRenewal(false)); }},
        {"change password", "POST", "user/changePassword", {}, {{"old_password", "o"}, {"new_password", "n"}}, true,
         [] { runTask(AccountService::changePassword("o", "n")); }},
        {"servers", "GET", "user/server/fetch", {}, nullptr, json::array({{{"host", "h"}}}),
         [] { EXPECT_EQ(runTask(AccountService::fetchServers()).size(), 1u); }},
        {"notices", "GET", "user/notice/fetch", {}, nullptr,
         json::array({{{"id", 1}, {"title", "T"}, {"show", 1}}, "skip", {{"id", 2}, {"show", 0}}}),
         [] {
             const auto notices = runTask(NoticeService::fetchNotices());
             ASSERT_TRUE(notices);
             // Three entries were sent. The string is skipped, while the notice with show 0 is
             // kept and only marked as not shown, which leaves hiding it to the caller.
             ASSERT_EQ(notices->size(), 2u);
             EXPECT_TRUE((*notices)[0].shown);
             EXPECT_EQ((*notices)[0].title, "T");
             EXPECT_FALSE((*notices)[1].shown);
         }},
        {"plans", "GET", "user/plan/fetch", {}, nullptr,
         json::array({{{"id", 4}, {"name", "Pro"}, {"month_price", 990}}, 7}),
         [] {
             const auto plans = runTask(PlanService::fetchPlans());
             // The stray 7 in the list is dropped without failing the plan beside it.
             ASSERT_EQ(plans.size(), 1u);
             EXPECT_EQ(plans[0].name, "Pro");
             EXPECT_EQ(plans[0].monthPrice, 990);
         }},
        {"orders", "GET", "user/order/fetch", {}, nullptr,
         json::array({{{"trade_no", "T1"}, {"status", 3}, {"total_amount", 1990}, {"period", "month_price"}}}),
         [] {
             const auto orders = runTask(OrderService::fetchOrders());
             ASSERT_EQ(orders.size(), 1u);
             EXPECT_EQ(orders[0].tradeNo, "T1");
             EXPECT_EQ(orders[0].status, 3);
             EXPECT_EQ(orders[0].amounts.totalAmount, 1990);
         }},
        {"cancel", "POST", "user/order/cancel", {}, {{"trade_no", "T1"}}, true,
         [] { runTask(OrderService::cancel("T1")); }},
        {"plan order with coupon", "POST", "user/order/save", {},
         {{"plan_id", 4}, {"period", "year_price"}, {"coupon_code", "OFF"}}, "T9",
         [] { EXPECT_EQ(runTask(OrderService::savePlanOrder(4, "year_price", QStringLiteral("OFF"))), "T9"); }},
        {"plan order", "POST", "user/order/save", {}, {{"plan_id", 4}, {"period", "month_price"}}, "T8",
         [] { EXPECT_EQ(runTask(OrderService::savePlanOrder(4, "month_price", std::nullopt)), "T8"); }},
        {"deposit order", "POST", "user/order/save", {}, {{"plan_id", 0}, {"period", "deposit"}, {"deposit_amount", 5000}},
         "T7", [] { EXPECT_EQ(runTask(OrderService::saveDepositOrder(5000)), "T7"); }},
        {"order detail", "GET", "user/order/detail", {{"trade_no", "T 1&"}}, nullptr,
         {{"trade_no", "T 1&"}, {"total_amount", "1000"}, {"bounus", 5}, {"plan", {{"month_price", 990}}},
          {"period", "month_price"}},
         [] {
             // The trade number holds a space and an ampersand, so the query compared in the loop
             // matches only if the service has it escaped as one value.
             const auto order = runTask(OrderService::fetchOrder("T 1&"));
             ASSERT_TRUE(order);
             EXPECT_EQ(order->amounts.totalAmount, 1000);
             EXPECT_EQ(order->amounts.bounus, 5);
             // The price is looked up in the plan by the order's own period: month_price leads to
             // 990, whatever the order's total is.
             EXPECT_EQ(order->planPrice(), 990);
         }},
        {"order status", "GET", "user/order/check", {{"trade_no", "T1"}}, nullptr, 1,
         [] { EXPECT_EQ(runTask(OrderService::checkStatus("T1")), 1); }},
        {"payment methods", "GET", "user/order/getPaymentMethod", {}, nullptr,
         json::array({{{"id", 2}, {"name", "Card"}, {"handling_fee_percent", "2.5"}}}),
         [] {
             const auto methods = runTask(OrderService::fetchPaymentMethods());
             ASSERT_TRUE(methods);
             ASSERT_EQ(methods->size(), 1u);
             // The percentage arrives as the string "2.5", and 2.5 percent of 1000 is 25.
             EXPECT_EQ((*methods)[0].totalFee(1000), 25);
         }},
        {"checkout", "POST", "user/order/checkout", {}, {{"trade_no", "T1"}, {"method", 2}}, "https://pay/x",
         [] { EXPECT_EQ(runTask(OrderService::checkout("T1", 2)), "https://pay/x"); }},
        {"coupon", "POST", "user/coupon/check", {}, {{"code", "OFF"}, {"plan_id", 4}},
         {{"type", 2}, {"value", 15}, {"limit_period", {"month_price"}}},
         [] {
             const auto coupon = runTask(CouponService::check("OFF", 4));
             ASSERT_TRUE(coupon);
             // Type 2 makes the value a percentage: 15 percent of 1999 is 299.85, which is rounded
             // to 300 and not cut to 299 as the balance above would be.
             EXPECT_EQ(coupon->discountAmount(1999), 300);
         }},
        {"invite overview", "GET", "user/invite/fetch", {}, nullptr, {{"stat", {3, 100, 0, 10, "1999"}}, {"codes", {"abc"}}},
         [] {
             const auto overview = runTask(InviteService::fetchOverview());
             // The statistics have no names and are read by position. The commission balance is
             // the fifth entry, sent here as a string and still read as a number.
             EXPECT_EQ(overview.statInt(InviteOverview::commissionBalance), 1999);
             EXPECT_EQ(overview.shownCodes(), QStringList{"abc"});
         }},
        {"commissions", "GET", "user/invite/details", {{"current", "1"}, {"page_size", "50"}}, nullptr,
         json::array({{{"get_amount", 120}, {"created_at", 1700000000}}}),
         [] {
             // The caller passes no paging; the service itself asks for page 1 with 50 entries, as
             // the expected query shows.
             const auto entries = runTask(InviteService::fetchCommissions());
             ASSERT_EQ(entries.size(), 1u);
             EXPECT_EQ(entries[0].getAmount, 120);
         }},
        {"commission settings", "GET", "user/comm/config", {}, nullptr,
         {{"withdraw_close", 0}, {"withdraw_methods", {"alipay", 7}}},
         [] {
             const auto settings = runTask(InviteService::fetchCommissionSettings());
             EXPECT_FALSE(settings.withdrawClosed);
             // The number 7 is turned into text and kept, unlike the stray entries that the record
             // lists drop.
             EXPECT_EQ(settings.withdrawMethods, (QStringList{"alipay", "7"}));
         }},
        {"new code", "GET", "user/invite/save", {}, nullptr, true, [] { runTask(InviteService::generateCode()); }},
        {"transfer", "POST", "user/transfer", {}, {{"transfer_amount", 1900}}, true,
         [] { runTask(InviteService::transfer(1900)); }},
        {"withdraw", "POST", "user/ticket/withdraw", {}, {{"withdraw_account", "acct"}, {"withdraw_method", "alipay"}},
         true, [] { runTask(InviteService::withdraw("alipay", "acct")); }},
        {"tickets", "GET", "user/ticket/fetch", {}, nullptr,
         json::array({{{"id", 5}, {"subject", "Help"}, {"status", 1}, {"reply_status", 0}}}),
         [] {
             const auto tickets = runTask(TicketService::fetchTickets());
             ASSERT_EQ(tickets.size(), 1u);
             EXPECT_EQ(tickets[0].id, 5);
             // Status 1 is what closes a ticket here; the reply status of 0 beside it does not
             // keep it open.
             EXPECT_TRUE(tickets[0].isClosed());
         }},
        {"ticket", "GET", "user/ticket/fetch", {{"id", "5"}}, nullptr,
         {{"subject", "Help"}, {"status", 0}, {"message", {{{"is_me", 1}, {"message", "hi"}}, "x", {{"is_me", false}}}}},
         [] {
             // This uses the same path as the ticket list and differs by its id parameter, and the
             // answer is one object instead of a list.
             const auto ticket = runTask(TicketService::fetchTicket(5));
             ASSERT_TRUE(ticket);
             // The string between the two messages is skipped. The sender flag is read from the
             // number 1 as well as from a JSON boolean.
             ASSERT_EQ(ticket->messages.size(), 2u);
             EXPECT_TRUE(ticket->messages[0].isMe);
             EXPECT_FALSE(ticket->messages[1].isMe);
         }},
        {"new ticket", "POST", "user/ticket/save", {}, {{"subject", "S"}, {"level", 0}, {"message", "M"}}, true,
         [] { runTask(TicketService::create("S", "M")); }},
        {"reply", "POST", "user/ticket/reply", {}, {{"id", 5}, {"message", "M"}}, true,
         [] { runTask(TicketService::reply(5, "M")); }},
        {"close ticket", "POST", "user/ticket/close", {}, {{"id", 5}}, true, [] { runTask(TicketService::close(5)); }},
        {"sessions", "GET", "user/getActiveSession", {}, nullptr,
         {{"a", {{"login_at", 100}, {"ip", "1.2.3.4"}, {"ua", "curl"}}}, {"b", {{"login_at", "200"}}}},
         [] {
             // The panel sends an object keyed by session id, and the service makes a list with
             // the latest login first: b at "200", sent as text, comes before a at 100.
             const auto sessions = runTask(SessionService::fetchSessions());
             ASSERT_EQ(sessions.size(), 2u);
             EXPECT_EQ(sessions[0].sessionId, "b");
             EXPECT_EQ(sessions[1].ip, "1.2.3.4");
         }},
        {"remove session", "POST", "user/removeActiveSession", {}, {{"session_id", "a"}}, true,
         [] { runTask(SessionService::remove("a")); }},
        {"traffic log", "GET", "user/stat/getTrafficLog", {}, nullptr,
         json::array({{{"u", 10}, {"d", 20.9}, {"server_rate", 0.5}, {"record_at", 1700000000}}}),
         [] {
             const auto entries = runTask(TrafficLogService::fetchEntries());
             ASSERT_EQ(entries.size(), 1u);
             // The download count is cut like the balance, 20.9 to 20, while the rate is kept as
             // text so that 0.5 stays "0.5".
             EXPECT_EQ(entries[0].d, 20);
             EXPECT_EQ(entries[0].serverRate, "0.5");
         }},
        {"version", "GET", "client/app/getVersion", {{"token", "sub-t"}}, nullptr,
         {{"macos_version", "9.9.9"}, {"macos_download_url", "https://d"}},
         [] { EXPECT_EQ(runTask(ClientService::fetchVersion("sub-t")).value()["macos_version"], "9.9.9"); }},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/api/v1/") + c.path;
        // Registering replaces the answer an earlier row left on the same path; user/order/save,
        // for one, serves three rows with different data.
        panel.on(c.method, path, Answer::data(c.data));
        // Clearing here lets the count below mean exactly one request for this call, so a retry or
        // an extra probe would show up as a second one.
        panel.clearRequests();
        c.run();
        const auto seen = panel.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, path);
        EXPECT_EQ(seen[0].params, c.query);
        EXPECT_EQ(seen[0].header("Authorization"), "tok-1");
        // A call without a body must send none at all, not "null" or "{}". This also holds for the
        // quick login, which is a POST.
        if (c.body.is_null()) EXPECT_EQ(seen[0].body, "");
        else EXPECT_EQ(json::parse(seen[0].body), c.body);
    }
}

TEST_F(PanelServicesTest, AnswersOfTheWrongShape) {
    // Replaces the route's answer with the given data, so one path can be tried with several
    // shapes in turn.
    const auto answer = [this](const char *method, const char *path, json data) {
        panel.on(method, std::string("/api/v1/") + path, Answer::data(std::move(data)));
    };
    // Absent data: empty lists and no records.
    for (const char *path : {"user/plan/fetch", "user/order/getPaymentMethod", "user/order/fetch", "user/ticket/fetch",
                             "user/stat/getTrafficLog", "user/invite/details"})
        answer("GET", path, nullptr);
    EXPECT_TRUE(runTask(PlanService::fetchPlans()).empty());
    // This result is optional, and absent data gives a present but empty list. An object in place
    // of the list, tried below, gives no value instead, so callers can tell the two apart.
    EXPECT_TRUE(runTask(OrderService::fetchPaymentMethods()).value().empty());
    EXPECT_TRUE(runTask(OrderService::fetchOrders()).empty());
    EXPECT_TRUE(runTask(TicketService::fetchTickets()).empty());
    EXPECT_TRUE(runTask(TrafficLogService::fetchEntries()).empty());
    EXPECT_TRUE(runTask(InviteService::fetchCommissions()).empty());

    // Data of another kind.
    answer("GET", "user/plan/fetch", "no list");
    // A plan list has no empty optional to fall back on, so text where the list should be is
    // thrown as an error and not passed off as having no plans.
    EXPECT_THROW(runTask(PlanService::fetchPlans()), panel::PanelAnswerError);
    answer("GET", "user/order/getPaymentMethod", {{"a", 1}});
    EXPECT_FALSE(runTask(OrderService::fetchPaymentMethods()));
    answer("GET", "user/order/getPaymentMethod", json::array({{{"id", "two"}}}));
    // An entry that is an object with an unreadable id is an error for the whole call. Only
    // entries that are not objects are skipped in the lists above.
    EXPECT_THROW(runTask(OrderService::fetchPaymentMethods()), models::RecordTypeError);
    answer("POST", "user/order/save", 42);
    // The new order's trade number must be a string; 42 is refused and not converted, since the
    // caller goes on to use it as the order's key.
    EXPECT_THROW(runTask(OrderService::saveDepositOrder(100)), panel::PanelAnswerError);
    // Checkout hands its data on as sent: what it means is the caller's to decide.
    for (const json &data : {json(true), json(12), json(nullptr)}) {
        answer("POST", "user/order/checkout", data);
        EXPECT_EQ(runTask(OrderService::checkout("T", 1)), data) << data.dump();
    }
    answer("GET", "user/order/detail", json::array());
    // Calls that give a single record answer a list, text or false with no record instead of
    // throwing, here and in the subscription, user and coupon checks that follow.
    EXPECT_FALSE(runTask(OrderService::fetchOrder("T")));
    answer("GET", "user/notice/fetch", {{"list", 1}});
    EXPECT_FALSE(runTask(NoticeService::fetchNotices()));
    answer("GET", "user/getSubscribe", "text");
    EXPECT_FALSE(runTask(AccountService::fetchSubscribe()));
    answer("GET", "user/info", json::array());
    EXPECT_FALSE(runTask(AccountService::fetchUserInfo()));
    answer("POST", "user/coupon/check", false);
    EXPECT_FALSE(runTask(CouponService::check("X", 1)));
    for (const json &data : {json(""), json(7)}) {
        answer("POST", "passport/auth/getQuickLoginUrl", data);
        // An empty string counts as having no address, just like a value of the wrong type, so a
        // caller never gets an address that it cannot open.
        EXPECT_EQ(runTask(AuthService::quickLoginUrl()), std::nullopt);
    }
    answer("POST", "passport/auth/login", {{"auth_data", ""}});
    // An empty token is treated as a missing one. It has its own error type, so a sign-in that was
    // answered normally but gave no token does not pass as a success.
    EXPECT_THROW(runTask(AuthService::signIn("a", "b")), MissingTokenError);
    // A refusal carried in the data.
    answer("POST", "user/removeActiveSession", false);
    // The HTTP status is a success here, so the service has to read the false in the data itself
    // to notice that the session was not removed.
    EXPECT_THROW(runTask(SessionService::remove("a")), panel::PanelAnswerError);

    // A JSON answer sent as text is read all the same; a deeply nested one is not.
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::text(R"({"data":{"token":"t"}})", 200, "text/html"));
    EXPECT_EQ(runTask(AccountService::fetchSubscribe()).value().token, "t");
    const std::string deep = R"({"data":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    panel.on("GET", "/api/v1/user/notice/fetch", Answer::text(deep, 200, "application/json"));
    // The body is declared as JSON but is too deeply nested to be decoded, so it stays text and
    // the notices come back as no value, the same as for any other wrong shape.
    EXPECT_FALSE(runTask(NoticeService::fetchNotices()));
}

TEST_F(PanelServicesTest, FailuresReachTheCallerAsTheClientsFailure) {
    panel.on("POST", "/api/v1/user/transfer", Answer::json({{"message", "余额不足"}}, 422));
    const auto failure = failureOf(InviteService::transfer(100));
    const auto http = httpFailureOf(failure);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->status(), 422);
    // The panel's own message wins over the fallback and comes through with its non-ASCII text
    // intact.
    EXPECT_EQ(extractErrorMessage(failure, "fallback"), "余额不足");

    // A shape failure gives the caller's fallback text.
    panel.on("POST", "/api/v1/user/removeActiveSession", Answer::data(false));
    EXPECT_EQ(extractErrorMessage(failureOf(SessionService::remove("a")), "remove failed"), "remove failed");

    // Offline: refused without a request.
    PanelSession::instance().setOffline(true);
    panel.clearRequests();
    // The offline text is chosen over the fallback "x", so being offline counts as a known reason,
    // unlike the shape failure before it.
    EXPECT_EQ(extractErrorMessage(failureOf(PlanService::fetchPlans()), "x"), translate("network.offline_mode"));
    EXPECT_EQ(panel.count(), 0u);
}

TEST_F(PanelServicesTest, PendingOrdersAreCancelledOnlyWhenTheirStatusIsTheNumberZero) {
    // Of the five orders only A and D qualify. B has its status as the string "0", the third has
    // no trade number to cancel by, and C has another status. This reading is stricter than that
    // of other fields, where text numbers are accepted, because a wrong match would cancel an
    // order.
    panel.on("GET", "/api/v1/user/order/fetch",
             Answer::data(json::array({{{"trade_no", "A"}, {"status", 0}},
                                       {{"trade_no", "B"}, {"status", "0"}},
                                       {{"trade_no", ""}, {"status", 0}},
                                       {{"trade_no", "C"}, {"status", 1}},
                                       {{"trade_no", "D"}, {"status", 0}}})));
    panel.on("POST", "/api/v1/user/order/cancel", Answer::data(true));
    runTask(OrderService::cancelPendingOrders());
    std::vector<std::string> cancelled;
    for (const auto &r : panel.requests("POST", "/api/v1/user/order/cancel"))
        cancelled.push_back(json::parse(r.body)["trade_no"]);
    // The comparison is by order too: the cancels go out in the order in which the panel listed
    // them.
    EXPECT_EQ(cancelled, (std::vector<std::string>{"A", "D"}));

    // The first failure ends it.
    panel.clearRequests();
    panel.on("POST", "/api/v1/user/order/cancel", Answer::json({{"message", "no"}}, 500));
    EXPECT_THROW(runTask(OrderService::cancelPendingOrders()), platform::http::HttpFailure);
    // The order list is still served and still holds A and D, so a single cancel request shows
    // that D was not tried after A failed.
    EXPECT_EQ(panel.count("POST", "/api/v1/user/order/cancel"), 1u);
}

TEST_F(PanelServicesTest, GiftCardsFollowTheConfiguredDialect) {
    // Both routes stay registered throughout, so a call sent to the wrong one would get an answer
    // and be found out by the record's dialect and not by a 404.
    panel.on("POST", "/api/v1/user/redeemgiftcard", Answer::data({{"type", 1}, {"value", 1050}}));
    panel.on("POST", "/api/v1/user/gift-card/redeem", Answer::data({{"rewards", {{"balance", 500}}}}));
    // The lower-case "xboard" lands in the v2board dialect along with the others: the name is
    // compared with its exact case, and only "XBoard" below selects the other route.
    for (const char *backend : {"XiaoV2Board", "V2Board", "xboard"}) {
        setCfg("backend_type", QString::fromLatin1(backend));
        const GiftCardRedemption r = runTask(GiftCardService::redeem("CODE"));
        EXPECT_EQ(r.dialect, GiftCardRedemption::Dialect::v2board) << backend;
        EXPECT_EQ(r.type, 1);
        EXPECT_EQ(r.value, 1050);
    }
    // The two dialects differ in the body as well as in the path: the code goes under "giftcard"
    // here and under "code" for XBoard.
    EXPECT_EQ(json::parse(panel.requests("POST", "/api/v1/user/redeemgiftcard").back().body), (json{{"giftcard", "CODE"}}));

    setCfg("backend_type", QStringLiteral("XBoard"));
    const GiftCardRedemption x = runTask(GiftCardService::redeem("CODE"));
    EXPECT_EQ(x.dialect, GiftCardRedemption::Dialect::xboard);
    EXPECT_EQ(x.rewards["balance"], 500);
    EXPECT_EQ(json::parse(panel.requests("POST", "/api/v1/user/gift-card/redeem").back().body), (json{{"code", "CODE"}}));

    setCfg("backend_type", QStringLiteral("V2Board"));
    // A redeemed card is redeemed whatever its type says.
    panel.on("POST", "/api/v1/user/redeemgiftcard", Answer::data({{"type", "1"}}));
    // The type comes as a string and there is no value at all, yet the call must not throw: by now
    // the card is spent, and an error would tell the user otherwise.
    EXPECT_EQ(runTask(GiftCardService::redeem("CODE")).type, 1);
}

TEST_F(PanelServicesTest, TheSessionListMarksTheTokensOwnSession) {
    // Builds the middle part of a three-part token in the form used by JSON Web Tokens, URL-safe
    // base64 without padding. Its session claim, "b", is what links the token to an entry of the
    // session list.
    const QByteArray claims = QByteArray(R"({"session":"b","id":1})").toBase64(QByteArray::Base64UrlEncoding |
                                                                               QByteArray::OmitTrailingEquals);
    // Replaces the tok-1 of the set-up. The first and last parts are only placeholders, so the
    // session must be found without checking a signature.
    runTask(saveAuthToken(QStringLiteral("h.") + QString::fromLatin1(claims) + QStringLiteral(".s")));
    panel.on("GET", "/api/v1/user/getActiveSession",
             Answer::data({{"a", {{"login_at", 300}}}, {"b", {{"login_at", 100}}}, {"c", "not an object"}}));
    const auto sessions = runTask(SessionService::fetchSessions());
    ASSERT_EQ(sessions.size(), 3u);
    // The token's own session comes first even though it logged in at 100 and a at 300; the
    // latest-first order applies to the rest.
    EXPECT_EQ(sessions[0].sessionId, "b");
    EXPECT_TRUE(sessions[0].isCurrent);
    EXPECT_EQ(sessions[1].sessionId, "a");
    // The entry that is not an object is kept with a login time of 0, which puts it last. Its id
    // comes from the key, so the session is still listed.
    EXPECT_EQ(sessions[2].loginAt, 0);
}

TEST_F(PanelServicesTest, ARedirectElsewhereCarriesNeitherTokenNorPassword) {
    FakePanel elsewhere;
    // This is a valid sign-in answer on purpose: if a redirect were followed, signIn would succeed
    // with "stolen" and the expected exception would be missing.
    elsewhere.setDefault(Answer::data({{"auth_data", "stolen"}}));
    for (const int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        Answer hop = Answer::text("", status);
        hop.headers.emplace_back("Location", elsewhere.url() + "/api/v1/passport/auth/login");
        panel.on("POST", "/api/v1/passport/auth/login", hop);
        // The same answer is aimed at the user path for the second route, so a request with a
        // password and one with only the token are both redirected.
        hop.headers.back().second = elsewhere.url() + "/api/v1/user/info";
        panel.on("GET", "/api/v1/user/info", hop);
        // The buffer is shared by the whole process, so it is emptied for each status; otherwise
        // the line expected below could be left over from an earlier round.
        LogBuffer::instance().clear();
        EXPECT_THROW(runTask(AuthService::signIn("a@b.c", "pw-secret")), platform::http::HttpFailure);
        EXPECT_THROW(runTask(AccountService::fetchUserInfo()), platform::http::HttpFailure);
        QString log;
        for (const LogEntry &e : LogBuffer::instance().entries()) log += e.message + "\n";
        EXPECT_TRUE(log.contains("redirect to another origin refused")) << log.toStdString();
        // The log may say that a redirect was refused but not where it led, and the port is what
        // would give the other panel away.
        EXPECT_FALSE(log.contains(QString::number(elsewhere.port()))) << log.toStdString();
    }
    // Counted once after the loop, this covers both calls under all four statuses, including any
    // request whose failure came only after it had reached the other panel.
    EXPECT_EQ(elsewhere.count(), 0u);
}
