// The demo account of the fake panel: the shipped data set feeds the client's own
// sign-in and node import, and the requests that change an account change it as a
// panel would.

#include "panel_fixture.h"

#include "coreconfig/coreconfig_support.h"
#include "services/panel/auth_service.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_subscription.h"

#include "panel/demo_account.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <set>

using fakepanel::DemoAccount;
using json = nlohmann::json;

namespace {

// A small account: enough members for every request of these tests.
json smallAccount() {
    // Times are seconds and hang on "as_of": an expired_at of 1086400 is one day (86400) after
    // 1000000. Money is in hundredths of a yuan, so 1500 is 15 yuan. Traffic has two units: the
    // subscription counts bytes, a plan's transfer_enable counts GB. The commission of 3000 stands
    // both in the user and as the last number of the invitation stat; keep the two equal when
    // changing one.
    return json::parse(R"({
      "as_of": 1000000,
      "credentials": {"email": "a@demo.test", "password": "password-1", "email_code": "111222"},
      "site": {"is_email_verify": 1},
      "user": {"id": 1, "email": "a@demo.test", "balance": 500, "commission_balance": 3000, "expired_at": 1086400},
      "subscribe": {"plan_id": 1, "token": "sub-tok", "expired_at": 1086400, "u": 10, "d": 20, "transfer_enable": 1073741824},
      "plans": [{"id": 1, "name": "Basic", "show": 1, "transfer_enable": 100, "month_price": 1500, "year_price": 15000,
                 "onetime_price": null, "reset_price": 800},
                {"id": 2, "name": "Pack", "show": 1, "transfer_enable": 50, "month_price": null, "onetime_price": 1000}],
      "orders": [], "payment_methods": [{"id": 2, "name": "Alipay", "handling_fee_fixed": 100, "handling_fee_percent": "2.00"}],
      "coupons": [{"id": 1, "code": "HALF", "type": 2, "value": 50, "limit_plan_ids": ["1"], "limit_period": ["year_price"],
                   "started_at": 900000, "ended_at": 1100000}],
      "tickets": [], "invite": {"codes": [], "stat": [0, 0, 0, 10, 3000]}, "invite_details": [],
      "comm_config": {"withdraw_methods": ["Alipay"], "withdraw_close": 0},
      "sessions": {}, "traffic_log": [], "notices": [], "servers": [], "subscription_links": [],
      "gift_cards": [
        {"code": "BAL", "v2board": {"type": 1, "value": 1000}, "xboard": {"rewards": {"balance": 1000}}, "effect": {"balance": 1000}},
        {"code": "RESET", "v2board": {"type": 4}, "xboard": {"rewards": {"reset_package": true}}, "effect": {"reset_traffic": true}},
        {"code": "LATER", "started_at": 1500000}, {"code": "OLD", "ended_at": 990000}, {"code": "USED", "used": true}],
      "version": {"macos_version": "1.0.0"}
    })");
}

// One answer of the panel: status and decoded body.
struct Reply {
    // Status 0 means that no answer arrived at all; the body is then null. data() and message()
    // need an object as body, since value() of the JSON library throws on anything else. In an
    // object that lacks the key they give null and an empty string, so a refusal can be asked for
    // its data and a success for its message.
    int status = 0;
    json body;
    json data() const { return body.value("data", json()); }
    std::string message() const { return body.value("message", std::string()); }
};

// Holds one account, the panel serving it and a plain HTTP client, so that most tests see the raw
// status and body without the application's request code in between. A test calls serve first,
// then signIn, and later calls carry the token that signIn stored.
class DemoAccountTest : public PanelTest {
protected:
    // The fake panel with an account whose clock the test moves: the data set's
    // "as_of" is 1000 days before the test's now.
    void serve(json data) {
        // The clock is a lambda that reads the member now whenever it is called, so adding to now
        // in the middle of a test moves the account's time without a new account. It captures the
        // fixture, which therefore has to outlive the account.
        account = std::make_unique<DemoAccount>(std::move(data), [this] { return now; });
        panel = std::make_unique<FakePanel>();
        account->install(*panel);
        client = std::make_unique<httplib::Client>("127.0.0.1", panel->port());
    }
    Reply call(const std::string &method, const std::string &path, const json &body = json::object()) {
        // An empty token sends no Authorization header, which is how a test speaks as someone
        // signed out. The token goes out as it came from the sign-in, with no scheme word before
        // it. The path may carry its own query, and the body is ignored for GET.
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", token);
        const std::string target = "/api/v1/" + path;
        auto res = method == "GET" ? client->Get(target, headers)
                                   : client->Post(target, headers, body.dump(), "application/json");
        if (!res) return {};
        // With exceptions switched off, an answer that is not JSON yields a discarded value
        // instead of throwing here, so a test can still compare the status.
        return {res->status, json::parse(res->body, nullptr, false)};
    }
    Reply signIn(const std::string &email, const std::string &password) {
        Reply r = call("POST", "passport/auth/login", {{"email", email}, {"password", password}});
        // A refused sign-in leaves the earlier token in place, so the calls after it still speak
        // for the session that was open before. Signing in as someone else replaces the token
        // without ending the first session on the panel.
        if (r.status == 200) token = r.data()["auth_data"];
        return r;
    }
    // The session id that a token names.
    static std::string sessionOf(const std::string &token) {
        // The token has three parts joined by dots, and the claims are the middle one. For
        // "aa.bbb.cc" the dots are at 2 and 6, so the copy starts at 3 and is 6 - 2 - 1 = 3 long:
        // "bbb". The signature is not checked here.
        const std::string payload = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
        // The claims use the URL alphabet of base64, with - and _ in place of + and /, so the
        // default decoding would lose characters. Qt accepts the missing padding.
        const QByteArray claims = QByteArray::fromBase64(QByteArray::fromStdString(payload), QByteArray::Base64UrlEncoding);
        return json::parse(claims.toStdString())["session"];
    }
    json orderOf(const std::string &trade) { return call("GET", "user/order/detail?trade_no=" + trade).data(); }

    // This is 87400000, exactly 1000 days past the data set's "as_of". Expected times in the tests
    // are therefore the number in the data plus 1000 * 86400; changing either part here breaks
    // those sums.
    int64_t now = 1000000 + 1000 * 86400;
    // Members are destroyed in reverse order: client, panel, then account. The panel is gone
    // before the account that installed its routes, so keep the account declared ahead of it.
    std::unique_ptr<DemoAccount> account;
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<httplib::Client> client;
    std::string token;
};

} // namespace

// The shipped account as the client itself reads it: sign-in, the servers of every
// protocol turned into nodes, the subscription link as the fallback (its information
// entries filtered out), and a configuration the core accepts.
TEST_F(DemoAccountTest, ShippedAccountFeedsTheClient) {
    // No clock is passed, unlike in serve, so the expiry is compared with the real time below. The
    // account is kept in the fixture while the panel is local, which again lets the panel go
    // first.
    account = std::make_unique<DemoAccount>(DemoAccount::fromFile(DemoAccount::defaultDataFile()));
    FakePanel shipped;
    account->install(shipped);
    PanelSession::instance().setApiBase(qs(shipped.url()));

    // The credentials are read from the account rather than written out, so the shipped file can
    // change them without touching this test. The token has to be saved before the subscription is
    // requested, because that request belongs to a signed-in user.
    const QString authData = runTask(AuthService::signIn(qs(account->email()), qs(account->password())));
    runTask(saveAuthToken(authData));
    const json sub = extractData(runTask(apiClient().get(QStringLiteral("user/getSubscribe"))));
    // Times were moved to the present: the plan runs for months from now.
    EXPECT_GT(sub["expired_at"].get<int64_t>(), QDateTime::currentSecsSinceEpoch() + 30 * 86400);
    EXPECT_EQ(sub["plan"]["id"], sub["plan_id"]);
    const QString url = qs(sub["subscribe_url"].get<std::string>());
    // Both imports below fetch from this address. The test stops here if it does not start with
    // the address of the panel just started, because they would otherwise ask some other host.
    ASSERT_TRUE(url.startsWith(qs(shipped.url())));

    const NodeList nodes = runTask(SingboxSubscription::fetchNodes(url, qs(sub["uuid"].get<std::string>())));
    // The expected count comes from the data set, so servers can be added to the file freely. A
    // server whose type the import cannot turn into a node makes the list shorter and fails here.
    EXPECT_EQ(nodes.size(), account->snapshot()["servers"].size()) << "every server of the panel becomes a node";
    std::set<std::string> protocols;
    for (const NodeRecord &n : nodes) protocols.insert(n["protocol"].get<std::string>());
    // The sets must be equal, so a protocol that disappears from the shipped data fails the test,
    // and so does a new one until it is listed here.
    EXPECT_EQ(protocols, (std::set<std::string>{"vmess", "vless", "trojan", "shadowsocks", "hysteria2", "anytls"}));
    bool reality = false;
    // A node without a "security" entry counts as an empty string, so protocols that lack the
    // setting do not throw. One reality node is enough.
    for (const NodeRecord &n : nodes) reality = reality || n["rawConfig"].value("security", "") == "reality";
    EXPECT_TRUE(reality);
    // The node list goes through text to become the builder's own Json type. The same records feed
    // the tags here and the core configuration at the end.
    const auto records = SingboxConfigBuilder::Json::parse(json(nodes).dump());
    const QStringList tags = NodeTags::nodeTags(records);
    for (const char *region : {"香港", "台湾", "日本", "美国", "新加坡"})
        EXPECT_TRUE(tags.join(' ').contains(QString::fromUtf8(region))) << region;

    // The subscription link: the panel's information entries are dropped by the filter.
    const NodeList linked = runTask(SingboxSubscription::fetchNodesFromSubscription(url));
    // The 3 is the number of information entries among the shipped links. Adding or removing such
    // an entry in the file means changing this number; ordinary links need no change, as the size
    // is read from the snapshot.
    EXPECT_EQ(linked.size(), account->snapshot()["subscription_links"].size() - 3);
    for (const NodeRecord &n : linked) EXPECT_EQ(n["name"].get<std::string>().find("剩余流量"), std::string::npos);

    SingboxBuildOptions options;
    options.workDir = env.path();
    options.mixedPort = 12450;
    options.clashApiPort = 12440;
    // The configuration is built from the nodes of the server import, not from those of the link.
    // The core's error output is attached to the expectation, since the exit code alone would not
    // tell which node it rejected.
    const auto check = coreconfig_test::runCoreCheck(SingboxConfigBuilder::buildConfigForNodes(records, options), env.path());
    EXPECT_EQ(check.exitCode, 0) << check.stdErr.toStdString();
}

TEST_F(DemoAccountTest, SignInMakesASessionAndRemovingItSignsOut) {
    serve(smallAccount());
    // Nothing has signed in yet, so the request goes without a token and gets 403. A wrong
    // password is a different refusal, 400, and leaves the token empty.
    EXPECT_EQ(call("GET", "user/info").status, 403);
    EXPECT_EQ(signIn("a@demo.test", "wrong").status, 400);
    ASSERT_EQ(signIn("a@demo.test", "password-1").status, 200);
    EXPECT_EQ(call("GET", "user/info").data()["email"], "a@demo.test");

    // The session is named in the token, as the sessions page reads it.
    const json sessions = call("GET", "user/getActiveSession").data();
    ASSERT_TRUE(sessions.contains(sessionOf(token)));
    // The answer is an object keyed by session id. Its entries leave out auth_data, so the list
    // does not hand out the tokens of the sessions it names.
    EXPECT_FALSE(sessions[sessionOf(token)].contains("auth_data"));

    // An unknown id is answered with false in the data. Removing the session in use answers true,
    // and the next request still sends the same token but gets 403: the panel looks the session up
    // instead of relying on the token alone.
    EXPECT_EQ(call("POST", "user/removeActiveSession", {{"session_id", "nope"}}).data(), false);
    EXPECT_EQ(call("POST", "user/removeActiveSession", {{"session_id", sessionOf(token)}}).data(), true);
    EXPECT_EQ(call("GET", "user/info").status, 403);

    // A new password replaces the old one.
    ASSERT_EQ(signIn("a@demo.test", "password-1").status, 200);
    EXPECT_EQ(call("POST", "user/changePassword", {{"old_password", "x"}, {"new_password", "password-2"}}).status, 400);
    EXPECT_EQ(call("POST", "user/changePassword", {{"old_password", "password-1"}, {"new_password", "password-2"}}).data(), true);
    // The old password has to stop working as well as the new one starting to. The attempt before
    // with a wrong old password must have changed nothing, or the second change would have been
    // refused.
    EXPECT_EQ(signIn("a@demo.test", "password-1").status, 400);
    EXPECT_EQ(signIn("a@demo.test", "password-2").status, 200);
}

TEST_F(DemoAccountTest, OrdersCancelPayAndChangeTheAccount) {
    serve(smallAccount());
    signIn("a@demo.test", "password-1");

    // The balance pays first; one pending order at a time; cancelling gives the balance back.
    const std::string first = call("POST", "user/order/save", {{"plan_id", 1}, {"period", "month_price"}}).data();
    // The month costs 1500 and the account holds 500, so 1000 is left to pay. The balance is taken
    // when the order is saved, not when it is paid, which is why user/info already shows 0 and why
    // cancelling has to put 500 back.
    EXPECT_EQ(orderOf(first)["balance_amount"], 500);
    EXPECT_EQ(orderOf(first)["total_amount"], 1000);
    EXPECT_EQ(call("GET", "user/info").data()["balance"], 0);
    EXPECT_EQ(call("POST", "user/order/save", {{"plan_id", 1}, {"period", "month_price"}}).status, 400);
    EXPECT_EQ(call("POST", "user/order/cancel", {{"trade_no", first}}).data(), true);
    // Status 2 is a cancelled order. It can still be read by its trade number and no longer blocks
    // a new one.
    EXPECT_EQ(orderOf(first)["status"], 2);
    EXPECT_EQ(call("GET", "user/info").data()["balance"], 500);

    // Refusals of the panel.
    struct Case {
        json body;
        const char *message;
    };
    // In turn: a plan that is not in the data, a period whose price is null, a coupon limited to
    // year_price used for a month, and a code that no coupon has. The texts are compared exactly.
    const Case refused[] = {
        {{{"plan_id", 9}, {"period", "month_price"}}, "Subscription plan does not exist"},
        {{{"plan_id", 2}, {"period", "month_price"}}, "This payment period cannot be purchased, please choose another period"},
        {{{"plan_id", 1}, {"period", "month_price"}, {"coupon_code", "HALF"}}, "The coupon code cannot be used for this period"},
        {{{"plan_id", 1}, {"period", "year_price"}, {"coupon_code", "NONE"}}, "Invalid coupon"},
    };
    // A refused save must leave no pending order behind. If one did, the next case would be
    // refused for that order with another message, and so would the yearly order below.
    for (const Case &c : refused) EXPECT_EQ(call("POST", "user/order/save", c.body).message(), c.message) << c.body.dump();

    // A year with the coupon: 15000 - 7500 - 500 of balance; checkout adds the method's
    // fee and sends to the payment page; the payment arrives a little later.
    const std::string year = call("POST", "user/order/save", {{"plan_id", 1}, {"period", "year_price"}, {"coupon_code", "HALF"}}).data();
    // The coupon has type 2 and value 50, which takes 50 percent off the price: half of 15000 is
    // 7500. The balance is used after the discount, not before it.
    EXPECT_EQ(orderOf(year)["discount_amount"], 7500);
    EXPECT_EQ(orderOf(year)["total_amount"], 7000);
    const Reply pay = call("POST", "user/order/checkout", {{"trade_no", year}, {"method", 2}});
    EXPECT_EQ(pay.body["type"], 1);
    EXPECT_EQ(pay.data(), panel->url() + "/pay?trade_no=" + year);
    // The fee is the fixed 100 plus 2.00 percent of the 7000 still to pay, which is 140, so 240.
    // It is kept in handling_amount, apart from the total.
    EXPECT_EQ(orderOf(year)["handling_amount"], 240);
    EXPECT_EQ(call("GET", "user/order/check?trade_no=" + year).data(), 0);
    // Read before the clock moves, to have the expiry without the payment. The order answers 0
    // while unpaid and 3 once the payment has arrived; the year then adds 360 days to this expiry,
    // not to the present time.
    const int64_t expiry = call("GET", "user/getSubscribe").data()["expired_at"];
    now += DemoAccount::kPaymentSeconds;
    EXPECT_EQ(call("GET", "user/order/check?trade_no=" + year).data(), 3);
    EXPECT_EQ(call("GET", "user/getSubscribe").data()["expired_at"], expiry + 360 * 86400);

    // A traffic pack adds its traffic to the plan's 100 GB; the payment page pays at once.
    const std::string pack = call("POST", "user/order/save", {{"plan_id", 2}, {"period", "onetime_price"}}).data();
    call("POST", "user/order/checkout", {{"trade_no", pack}, {"method", 2}});
    // Opening the page settles the order without moving the clock, so this path does not depend on
    // kPaymentSeconds.
    ASSERT_EQ(client->Get("/pay?trade_no=" + pack)->status, 200);
    // The yearly order put the plan's 100 GB in place of the 1 GB the data set starts with, and
    // the pack adds 50. The LL makes the product 64 bits wide; 150 * 1024 * 1024 * 1024 does not
    // fit into an int.
    EXPECT_EQ(call("GET", "user/getSubscribe").data()["transfer_enable"], 150LL * 1024 * 1024 * 1024);

    // A deposit of 100 yuan or more earns a tenth more.
    const std::string deposit = call("POST", "user/order/save", {{"plan_id", 0}, {"period", "deposit"}, {"deposit_amount", 20000}}).data();
    // The key is spelled "bounus" in the panel's answer and has to be read that way. A tenth of
    // 20000 is 2000, so 22000 is credited.
    EXPECT_EQ(orderOf(deposit)["bounus"], 2000);
    EXPECT_EQ(orderOf(deposit)["get_amount"], 22000);
    call("POST", "user/order/checkout", {{"trade_no", deposit}, {"method", 2}});
    now += DemoAccount::kPaymentSeconds;
    // The balance was 0 before, as the yearly order used up the 500, so the whole 22000 comes from
    // the deposit. The four orders are the cancelled month, the year, the pack and the deposit;
    // the refused saves left none.
    EXPECT_EQ(call("GET", "user/info").data()["balance"], 22000);
    EXPECT_EQ(call("GET", "user/order/fetch").data().size(), 4u);
}

TEST_F(DemoAccountTest, TicketsGetStaffAnswersAndClose) {
    serve(smallAccount());
    signIn("a@demo.test", "password-1");
    EXPECT_EQ(call("POST", "user/ticket/save", {{"subject", " "}, {"level", 0}, {"message", "x"}}).status, 422);
    ASSERT_EQ(call("POST", "user/ticket/save", {{"subject", "Slow"}, {"level", 0}, {"message", "Slow at night"}}).data(), true);
    const json list = call("GET", "user/ticket/fetch").data();
    ASSERT_EQ(list.size(), 1u);
    // The list leaves the messages out; they come with the detail request that names an id. The id
    // is turned into text for that query, while the posted bodies send it as the number it is.
    EXPECT_FALSE(list[0].contains("message"));
    const std::string id = std::to_string(list[0]["id"].get<int64_t>());
    // A reply_status of 1 means that the ticket waits for staff, and 0 that staff spoke last. It
    // goes back to 1 with each message of the user below.
    EXPECT_EQ(list[0]["reply_status"], 1);

    now += DemoAccount::kStaffReplySeconds;
    json ticket = call("GET", "user/ticket/fetch?id=" + id).data();
    ASSERT_EQ(ticket["message"].size(), 2u);
    EXPECT_EQ(ticket["message"][0]["is_me"], true);
    EXPECT_EQ(ticket["message"][1]["is_me"], false);
    EXPECT_EQ(ticket["reply_status"], 0);

    EXPECT_EQ(call("POST", "user/ticket/reply", {{"id", list[0]["id"]}, {"message", "Thanks"}}).data(), true);
    EXPECT_EQ(call("GET", "user/ticket/fetch?id=" + id).data()["reply_status"], 1);
    // Closed before the clock moves again, so the answer to "Thanks" is not yet due. After the
    // full delay the ticket still has three messages: the question, the staff answer and the
    // thanks.
    EXPECT_EQ(call("POST", "user/ticket/close", {{"id", list[0]["id"]}}).data(), true);
    // Closed: no reply, and staff no longer answer.
    EXPECT_EQ(call("POST", "user/ticket/reply", {{"id", list[0]["id"]}, {"message", "more"}}).status, 400);
    now += DemoAccount::kStaffReplySeconds;
    ticket = call("GET", "user/ticket/fetch?id=" + id).data();
    EXPECT_EQ(ticket["status"], 1);
    EXPECT_EQ(ticket["message"].size(), 3u);
}

TEST_F(DemoAccountTest, GiftCardsInBothDialects) {
    struct Case {
        // The two paths are two panel dialects for one card. They differ in the name of the field
        // that carries the code, in the shape of the answer and in the wording of refusals, so
        // each row names its path and field together.
        const char *path, *field, *code;
        int status;
        json data;          // the answer's data on success
        const char *message; // the refusal otherwise
    };
    const Case cases[] = {
        {"user/redeemgiftcard", "giftcard", "BAL", 200, {{"type", 1}, {"value", 1000}}, ""},
        {"user/gift-card/redeem", "code", "BAL", 200, {{"rewards", {{"balance", 1000}}}, {"message", "Redeemed successfully"}}, ""},
        {"user/redeemgiftcard", "giftcard", "NONE", 400, nullptr, "The gift card does not exist"},
        {"user/gift-card/redeem", "code", "NONE", 400, nullptr, "Gift card does not exist"},
        {"user/redeemgiftcard", "giftcard", "LATER", 400, nullptr, "The gift card is not yet valid"},
        {"user/gift-card/redeem", "code", "OLD", 400, nullptr, "Gift card has expired"},
        {"user/redeemgiftcard", "giftcard", "USED", 400, nullptr, "The gift card has already been used by this user"},
        {"user/redeemgiftcard", "giftcard", " ", 422, nullptr, "Giftcard cannot be empty"},
        {"user/gift-card/redeem", "code", "", 422, nullptr, "Code cannot be empty"},
    };
    for (const Case &c : cases) {
        // A fresh account for each row, because a redeemed card stays used and the balance would
        // carry over. The token of the row before remains until signIn replaces it.
        serve(smallAccount());
        signIn("a@demo.test", "password-1");
        const Reply r = call("POST", c.path, {{c.field, c.code}});
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.code;
        if (c.status == 200) {
            EXPECT_EQ(r.data(), c.data) << c.path;
            // Whatever the dialect, the same effect is applied: 500 of the data set plus 1000 from
            // the card. The second attempt with the same code then gets 400.
            EXPECT_EQ(call("GET", "user/info").data()["balance"], 1500) << c.path;
            EXPECT_EQ(call("POST", c.path, {{c.field, c.code}}).status, 400) << "a card is used once";
        } else {
            EXPECT_EQ(r.message(), c.message) << c.path << " " << c.code;
        }
    }
    serve(smallAccount());
    signIn("a@demo.test", "password-1");
    call("POST", "user/redeemgiftcard", {{"giftcard", "RESET"}});
    // The data set starts with u at 10, so 0 shows that the card cleared the used traffic.
    EXPECT_EQ(call("GET", "user/getSubscribe").data()["u"], 0);
}

TEST_F(DemoAccountTest, InvitationCodesAndCommission) {
    serve(smallAccount());
    signIn("a@demo.test", "password-1");
    // Creating a code is a GET request that changes the account. Five are allowed; the sixth is
    // refused and must not show up in the list.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(call("GET", "user/invite/save").data(), true);
    EXPECT_EQ(call("GET", "user/invite/save").message(), "The maximum number of creations has been reached");
    EXPECT_EQ(call("GET", "user/invite/fetch").data()["codes"].size(), 5u);

    EXPECT_EQ(call("POST", "user/transfer", {{"transfer_amount", 3001}}).message(), "Insufficient commission balance");
    EXPECT_EQ(call("POST", "user/transfer", {{"transfer_amount", 1000}}).data(), true);
    // The transfer moves money between two places: 3000 - 1000 = 2000 of commission remains in the
    // stat, and the balance grows from 500 to 1500. The refused 3001, one more than was there,
    // must have moved nothing.
    EXPECT_EQ(call("GET", "user/invite/fetch").data()["stat"][4], 2000);
    EXPECT_EQ(call("GET", "user/info").data()["balance"], 1500);

    // 20 yuan of commission is below the withdrawal minimum.
    EXPECT_EQ(call("POST", "user/ticket/withdraw", {{"withdraw_method", "Alipay"}, {"withdraw_account", "me"}}).status, 400);
    // The commission is still below the minimum here, yet the answer is about the method, so the
    // method is checked first.
    EXPECT_EQ(call("POST", "user/ticket/withdraw", {{"withdraw_method", "Bank"}, {"withdraw_account", "me"}}).message(),
              "Unsupported withdrawal method");
}

TEST_F(DemoAccountTest, TimesFollowTheClock) {
    serve(smallAccount());
    signIn("a@demo.test", "password-1");
    const json sub = call("GET", "user/getSubscribe").data();
    // Every time here moves by the distance between "as_of" and the clock at the start: one day of
    // plan left in the data is one day left in the test.
    EXPECT_EQ(sub["expired_at"], 1086400 + 1000 * 86400);
    EXPECT_EQ(sub["subscribe_url"], panel->url() + "/api/v1/client/subscribe?token=sub-tok");
    // The coupon's window moved with it.
    const Reply coupon = call("POST", "user/coupon/check", {{"code", "HALF"}, {"plan_id", 1}});
    EXPECT_EQ(coupon.data()["ended_at"], 1100000 + 1000 * 86400);
    // The shift stays as it was when the account was made. If it followed the clock, the coupon's
    // window would move along and could not run out.
    now += 200 * 86400;
    EXPECT_EQ(call("POST", "user/coupon/check", {{"code", "HALF"}, {"plan_id", 1}}).message(), "This coupon has expired");
}

// A registration makes an account of its own that starts empty; the data set's account
// is left as it was. A plan bought brings the servers.
TEST_F(DemoAccountTest, RegistrationMakesAnEmptyAccount) {
    json data = smallAccount();
    // The small account has no servers or links. Without these, the empty server list of the new
    // account would prove nothing.
    data["servers"] = json::array({{{"id", 1}, {"type", "shadowsocks"}, {"name", "HK 01"}, {"host", "203.0.113.10"}, {"port", 8388}}});
    data["subscription_links"] = json::array({"ss://YWVzLTI1Ni1nY206cGFzcw@203.0.113.10:8388#HK%2001"});
    serve(data);
    const json form = {{"email", "new@demo.test"}, {"password", "password-9"}, {"email_code", "111222"}};
    // The address is taken although the code is right, and the next request has a free address but
    // a wrong code, so each refusal has a single cause.
    EXPECT_EQ(call("POST", "passport/auth/register", {{"email", "a@demo.test"}, {"password", "password-9"}, {"email_code", "111222"}}).message(),
              "Email already exists");
    EXPECT_EQ(call("POST", "passport/auth/register", {{"email", "x@demo.test"}, {"password", "password-9"}, {"email_code", "1"}}).message(),
              "Incorrect email verification code");
    ASSERT_EQ(call("POST", "passport/auth/register", form).data(), true);
    EXPECT_EQ(call("POST", "passport/auth/register", form).message(), "Email already exists");

    ASSERT_EQ(signIn("new@demo.test", "password-9").status, 200);
    const json user = call("GET", "user/info").data();
    EXPECT_EQ(user["email"], "new@demo.test");
    EXPECT_NE(user["id"], 1);
    EXPECT_EQ(user["balance"], 0);
    EXPECT_EQ(user["commission_balance"], 0);
    EXPECT_TRUE(user["plan_id"].is_null());
    const json sub = call("GET", "user/getSubscribe").data();
    EXPECT_TRUE(sub["plan"].is_null());
    EXPECT_EQ(sub["transfer_enable"], 0);
    EXPECT_NE(sub["token"], "sub-tok");
    EXPECT_EQ(call("GET", "user/order/fetch").data(), json::array());
    EXPECT_EQ(call("GET", "user/server/fetch").data(), json::array());
    // Registering opens no session by itself: the one listed comes from the sign-in above.
    EXPECT_EQ(call("GET", "user/getActiveSession").data().size(), 1u) << "only its own session";
    EXPECT_EQ(call("GET", "user/invite/fetch").data()["stat"], json({0, 0, 0, 10, 0}));
    EXPECT_EQ(call("GET", "user/plan/fetch").data().size(), 2u) << "the site's plans are for sale";
    // A deposit changes the new account alone.
    const std::string deposit = call("POST", "user/order/save", {{"plan_id", 0}, {"period", "deposit"}, {"deposit_amount", 1000}}).data();
    ASSERT_EQ(client->Get("/pay?trade_no=" + deposit)->status, 200);
    EXPECT_EQ(call("GET", "user/info").data()["balance"], 1000);
    // The month costs 1500 and the deposit left 1000, so this order still needs a payment, made
    // through the page.
    const std::string plan = call("POST", "user/order/save", {{"plan_id", 1}, {"period", "month_price"}}).data();
    ASSERT_EQ(client->Get("/pay?trade_no=" + plan)->status, 200);
    EXPECT_EQ(call("GET", "user/getSubscribe").data()["plan_id"], 1);
    EXPECT_EQ(call("GET", "user/server/fetch").data(), data["servers"]);
    // The token was read before the plan was bought and still opens the link, which now lists the
    // servers. The body is base64 of the links, each ended by a line break.
    const auto link = client->Get("/api/v1/client/subscribe?token=" + sub["token"].get<std::string>());
    ASSERT_TRUE(link);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(link->body)).toStdString(),
              data["subscription_links"][0].get<std::string>() + "\n");

    ASSERT_EQ(signIn("a@demo.test", "password-1").status, 200);
    EXPECT_EQ(call("GET", "user/info").data()["balance"], 500);
    EXPECT_EQ(call("GET", "user/order/fetch").data(), json::array());
    EXPECT_EQ(account->snapshot()["user"]["email"], "a@demo.test");
    // A password reset finds the account by its address.
    EXPECT_EQ(call("POST", "passport/auth/forget", {{"email", "new@demo.test"}, {"password", "password-8"}, {"email_code", "111222"}}).data(), true);
    EXPECT_EQ(signIn("new@demo.test", "password-9").status, 400);
    EXPECT_EQ(signIn("new@demo.test", "password-8").status, 200);
    EXPECT_EQ(call("GET", "user/info").data()["email"], "new@demo.test");
}

// Kept sign-ins: a panel started again with the same file knows the sessions, the
// registered accounts and the changed passwords.
TEST_F(DemoAccountTest, SignInsOutliveARestartInTheirFile) {
    const std::string kept = (env.path() + "/sign-ins.json").toStdString();
    // Stands for a restart of the panel. Client and panel go before the account is replaced, so no
    // route refers to an account that is gone. The kept sign-ins are read before the new panel
    // gets its routes. An empty text means success, also on the first start, when there is no file
    // yet.
    auto start = [&] {
        client.reset();
        panel.reset();
        account = std::make_unique<DemoAccount>(smallAccount(), [this] { return now; });
        EXPECT_EQ(account->keepSignInsIn(kept), "");
        panel = std::make_unique<FakePanel>();
        account->install(*panel);
        client = std::make_unique<httplib::Client>("127.0.0.1", panel->port());
    };
    start();
    ASSERT_EQ(signIn("a@demo.test", "password-1").status, 200);
    const std::string first = token;
    EXPECT_EQ(call("POST", "user/changePassword", {{"old_password", "password-1"}, {"new_password", "password-2"}}).data(), true);
    // Cleared so that the registration is sent by someone signed out. The token in first stays
    // valid on the panel, although the password was changed after it was issued.
    token.clear();
    ASSERT_EQ(call("POST", "passport/auth/register", {{"email", "new@demo.test"}, {"password", "password-9"}, {"email_code", "111222"}}).data(), true);
    ASSERT_EQ(signIn("new@demo.test", "password-9").status, 200);
    const std::string second = token;
    // Qt reports the rights of the owner and those of the current user separately. The test runs
    // as the owner, so both pairs are set; a group or other flag would break the equality.
    EXPECT_EQ(QFile::permissions(QString::fromStdString(kept)),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "passwords and tokens are the owner's alone";

    start();
    token = first;
    EXPECT_EQ(call("GET", "user/info").data()["email"], "a@demo.test");
    // The data set still says "password-1", so the changed password can have come from the file
    // alone.
    EXPECT_EQ(account->password(), "password-2");
    token = second;
    EXPECT_EQ(call("GET", "user/info").data()["email"], "new@demo.test");
    EXPECT_EQ(signIn("new@demo.test", "password-9").status, 200);
    // A session removed stays removed after the next start.
    EXPECT_EQ(call("POST", "user/removeActiveSession", {{"session_id", sessionOf(second)}}).data(), true);
    start();
    token = second;
    EXPECT_EQ(call("GET", "user/info").status, 403);

    // A file that holds nothing usable is named, and the sign-ins start afresh.
    client.reset();
    panel.reset();
    QFile broken(QString::fromStdString(kept));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This is valid JSON of the wrong shape, a number where the accounts belong, so checking the
    // syntax alone would not catch it.
    broken.write("{\"accounts\": 5}");
    broken.close();
    account = std::make_unique<DemoAccount>(smallAccount(), [this] { return now; });
    EXPECT_NE(account->keepSignInsIn(kept).find("unreadable"), std::string::npos);
    EXPECT_EQ(account->password(), "password-1");
}
