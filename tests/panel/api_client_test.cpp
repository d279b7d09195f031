// The panel API client and the session: addressing, token, encrypted mode on the wire,
// session expiry with its single confirmation, re-routing, login status and the
// helpers that turn failures into text.

#include "panel_fixture.h"

#include "platform/files.h"
#include "platform/localization.h"
#include "platform/preferences.h"
#include "services/crypto_helper.h"
#include "services/panel_session.h"

#include <QFileInfo>

using fakepanel::Answer;
using namespace platform::http;
using namespace std::chrono_literals;

namespace {

// Runs the panel client and its session against scripted FakePanel servers. A request test
// registers answers by method and path, points the shared PanelSession at the panel with useBase,
// usually stores a token with signIn, and then checks both what the caller received and what the
// panel recorded. The expired signal is counted in handlerCalls, so a test can tell one session
// expiry from several. Time limits are reached by moving the fixture's stepped clock while an
// answer is held back. The tests for token storage, error texts and failure classes need no panel
// and call the helpers directly.
class ApiClientTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The listener is the connection's context object, so the connection ends when the fixture
        // is destroyed. PanelSession::instance() is shared, and without that tie a later signal
        // would run the lambda on a dead fixture.
        QObject::connect(&PanelSession::instance(), &PanelSession::expired, &listener, [this] { ++handlerCalls; });
    }
    QObject listener;
    int handlerCalls = 0;

    void useBase(const FakePanel &panel) { PanelSession::instance().setApiBase(qs(panel.url())); }
    // Runs the save to its end, so the token is in place before the next request is built.
    void signIn(const QString &token) { runTask(saveAuthToken(token)); }
};

} // namespace

TEST_F(ApiClientTest, RequestsGoUnderBaseAndPrefixWithUserAgentAndToken) {
    FakePanel panel;
    // The two routes differ in their email, so the answer itself shows which address was asked:
    // "a@b" under the prefix, "root" without it.
    panel.on("GET", "/api/v1/user/info", Answer::data({{"email", "a@b"}}));
    panel.on("GET", "/user/info", Answer::data({{"email", "root"}}));
    useBase(panel);
    signIn("tok-123");
    platform::AppPaths::setVersionForTesting(QStringLiteral("2.3.4"));

    const Response r = runTask(apiClient().get("user/info"));
    EXPECT_EQ(extractData(r)["email"], "a@b");
    const auto seen = panel.requests("GET", "/api/v1/user/info").at(0);
    EXPECT_EQ(seen.header("Authorization"), "tok-123");
    // Takes just the first word, so whatever follows the version in the header is left unchecked.
    EXPECT_EQ(QString::fromStdString(seen.header("User-Agent")).section(' ', 0, 0), "QelmClient/v2.3.4");
    // A body that is plain text has no data member to take, and the result is a JSON null instead
    // of an exception.
    EXPECT_EQ(extractData(Response{200, {}, "text", {}}), nullptr);

    // The prefix is normalised when read: the leading slash goes and the run of trailing ones
    // becomes a single slash. A lone "/" leaves nothing, so the request below lands on /user/info.
    setCfg("api_prefix", QStringLiteral("/api/v1//"));
    EXPECT_EQ(api_config::prefix(), "api/v1/");
    setCfg("api_prefix", QStringLiteral("/"));
    EXPECT_EQ(api_config::prefix(), "");
    EXPECT_EQ(extractData(runTask(apiClient().get("user/info")))["email"], "root");
}

TEST_F(ApiClientTest, UserAgentFallsBackToTheWordAndIsBuiltLater) {
    FakePanel panel;
    panel.on("GET", "/api/v1/x", Answer::data(1));
    useBase(panel);
    platform::AppPaths::setVersionForTesting(QString());
    runTask(apiClient().get("x"));
    EXPECT_EQ(panel.requests().back().header("User-Agent"), "QelmClient");
    // A header made without a version is not kept as the built one. If it were, the version set on
    // the next line would not show up in the second request.
    EXPECT_FALSE(api_config::builtUserAgent());
    platform::AppPaths::setVersionForTesting(QStringLiteral("1.0.0"));
    runTask(apiClient().get("x"));
    EXPECT_EQ(QString::fromStdString(panel.requests().back().header("User-Agent")).section(' ', 0, 0), "QelmClient/v1.0.0");
    EXPECT_TRUE(api_config::builtUserAgent());
}

TEST_F(ApiClientTest, OfflineAndNoBaseAreRefusedLocally) {
    FakePanel panel;
    useBase(panel);
    // The base is already set here, so the refusal can come from offline mode alone, and the
    // panel's count of zero shows that nothing was sent.
    enterOfflineMode();
    auto offline = failureOf(apiClient().get("user/info"));
    EXPECT_EQ(panel.count(), 0u);
    auto f = httpFailureOf(offline);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FailureKind::connectionError);
    EXPECT_EQ(f->message, "offline mode");
    EXPECT_EQ(extractErrorMessage(offline, "fb"), translate("network.offline_mode"));
    EXPECT_TRUE(isServerUnreachable(offline));
    EXPECT_EQ(runTask(checkLoginStatus()), LoginStatus::signedOut); // no token at all

    // Drops offline mode along with the base, so the same request now fails for the other reason
    // and gets the other text.
    resetRequestStateForTesting();
    auto noBase = failureOf(apiClient().get("user/info"));
    ASSERT_TRUE(httpFailureOf(noBase));
    EXPECT_EQ(httpFailureOf(noBase)->message, "no reachable API");
    EXPECT_EQ(extractErrorMessage(noBase, "fb"), translate("network.unreachable"));
}

TEST_F(ApiClientTest, EncryptedModeOnTheWireInBothDirections) {
    const std::string secret = "wire-secret";
    // The panel and the client's api_secret setting below must hold the same secret, or neither
    // side could read the other's bodies.
    FakePanel panel(fakepanel::Options{.secret = secret});
    panel.onHandler("POST", "/api/v1/passport/auth/login", [](const fakepanel::Request &r) {
        // With exceptions turned off, unreadable input gives a discarded value, which is_object()
        // then rejects. A wrongly encrypted body therefore ends in the 422 answer and not in a
        // throw inside the panel's handler.
        const auto body = nlohmann::json::parse(r.plainBody, nullptr, false);
        if (r.bodyWasEncrypted && body.is_object() && body.value("email", "") == "u@x")
            return Answer::data({{"auth_data", "T"}});
        return Answer::json({{"message", "bad body"}}, 422);
    });
    // Written as raw text because a nlohmann::json object sorts its keys and would put "a" before
    // "z". The expected message further down relies on "z" coming first.
    panel.on("GET", "/api/v1/user/fail", Answer::text(R"({"errors":{"z":["加密的错误"],"a":"second"}})", 400, "application/json"));
    useBase(panel);
    setCfg("api_encrypt", QStringLiteral("true"));
    setCfg("api_secret", qs(secret));

    const Response r = runTask(apiClient().post("passport/auth/login", {{"email", "u@x"}, {"password", "p"}}));
    EXPECT_EQ(extractData(r)["auth_data"], "T");
    const auto sent = panel.requests("POST", "/api/v1/passport/auth/login").at(0);
    EXPECT_TRUE(sent.bodyWasEncrypted);
    // The encrypted body is no longer JSON, and the content type says so.
    EXPECT_EQ(sent.header("Content-Type"), "text/plain");
    EXPECT_EQ(sent.body.find("u@x"), std::string::npos);
    // The application's own reader agrees with the fake's format.
    EXPECT_EQ(nlohmann::json::parse(CryptoHelper::decrypt(qs(sent.body), qs(secret)).toStdString())["password"], "p");

    // Failure bodies are decrypted before the error text is taken from them.
    auto failure = failureOf(apiClient().get("user/fail"));
    ASSERT_TRUE(httpFailureOf(failure));
    EXPECT_EQ(httpFailureOf(failure)->status(), 400);
    EXPECT_EQ(extractErrorMessage(failure, "fb"), QString::fromUtf8("加密的错误\nsecond"));

    // Query parameters stay plain.
    panel.on("GET", "/api/v1/q", Answer::data(1));
    runTask(apiClient().get("q", {{"token", "abc"}}));
    EXPECT_EQ(panel.requests("GET", "/api/v1/q").at(0).query, "token=abc");
}

TEST_F(ApiClientTest, UnauthorizedOnUserPathExpiresTheSessionOnce) {
    FakePanel panel;
    // Both routes answer 401, so the path and the request's own flag are all that can make the
    // difference in the checks below.
    panel.on("GET", "/api/v1/user/info", Answer::json({{"message", "expired"}}, 401));
    panel.on("POST", "/api/v1/passport/auth/login", Answer::json({{"message", "wrong"}}, 401));
    useBase(panel);
    signIn("old");

    // Not in scope: another path, or a request that skips the check.
    EXPECT_FALSE(isSessionExpiredError(failureOf(apiClient().post("passport/auth/login", {{"a", 1}}))));
    EXPECT_FALSE(isSessionExpiredError(
        failureOf(apiClient().get("user/info", {}, {{requestKeys::skipSessionCheck, true}}))));
    EXPECT_EQ(handlerCalls, 0);

    // QCoro tasks start when they are created, so both requests are under way with the same token
    // before either failure is looked at. Awaiting the first before making the second would test
    // two separate expiries.
    auto first = apiClient().get("user/info");
    auto second = apiClient().get("user/info");
    EXPECT_TRUE(isSessionExpiredError(failureOf(std::move(first))));
    EXPECT_TRUE(isSessionExpiredError(failureOf(std::move(second))));
    waitUntil([&] { return handlerCalls > 0; });
    // Waiting for the first signal is not enough to prove there is no second one. This lets
    // pending events run, so that an extra signal would be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(handlerCalls, 1);
    // The token has to be gone from the credential store as well as from what getAuthToken
    // returns, otherwise it could come back on a later read.
    EXPECT_FALSE(env.credentials().items().contains("auth_token"));
    EXPECT_FALSE(runTask(getAuthToken()));

    // A fresh sign-in arms the handler again.
    signIn("new");
    EXPECT_TRUE(isSessionExpiredError(failureOf(apiClient().get("user/info"))));
    waitUntil([&] { return handlerCalls == 2; });
}

TEST_F(ApiClientTest, ForbiddenWithJsonBodyExpiresAtOnce) {
    FakePanel panel;
    panel.on("GET", "/api/v1/user/plan", Answer::json({{"message", "token invalid"}}, 403));
    useBase(panel);
    signIn("t");
    // A 403 with a JSON body is taken as the panel's own answer about the token. The HTML 403 of
    // the next test could come from something in between, and is confirmed first.
    EXPECT_TRUE(isSessionExpiredError(failureOf(apiClient().get("user/plan"))));
    EXPECT_EQ(panel.count("GET", "/api/v1/user/info"), 0u); // no confirmation needed
    waitUntil([&] { return handlerCalls == 1; });
}

TEST_F(ApiClientTest, TenAmbiguousForbiddensCauseOneConfirmationAndOneExpiry) {
    FakePanel panel;
    panel.on("GET", "/api/v1/user/orders", Answer::text("<html>forbidden</html>", 403, "text/html").after(20ms));
    // Slower than the 20 ms of the forbidden answers, so the confirmation is still open while the
    // other 403 answers come in and they have to share it.
    panel.on("GET", "/api/v1/guest/comm/config", Answer::data({{"k", 1}}).after(50ms));
    panel.on("GET", "/api/v1/user/info", Answer::json({{"message", "expired"}}, 401));
    useBase(panel);
    signIn("t10");

    // All ten requests are started before the first is awaited, which makes them overlap.
    std::vector<QCoro::Task<Response>> calls;
    for (int i = 0; i < 10; ++i) calls.push_back(apiClient().get("user/orders"));
    int expired = 0;
    for (auto &c : calls) expired += isSessionExpiredError(failureOf(std::move(c))) ? 1 : 0;
    EXPECT_EQ(expired, 10);
    // Ten failures lead to one guest config request, which shows that the panel itself answers,
    // and one user/info request, whose 401 confirms the expiry. All ten callers still get the
    // session-expired error.
    EXPECT_EQ(panel.count("GET", "/api/v1/guest/comm/config"), 1u);
    EXPECT_EQ(panel.count("GET", "/api/v1/user/info"), 1u);
    waitUntil([&] { return handlerCalls > 0; });
    QCoreApplication::processEvents();
    EXPECT_EQ(handlerCalls, 1);
}

TEST_F(ApiClientTest, ConfirmationKeepsTheSessionWhenThePanelDoesNotConfirmExpiry) {
    struct Case {
        const char *name;
        Answer config;
        Answer info;
    };
    // Expiry needs both a guest config that answers and a 401 from user/info. In the second case
    // user/info would say 401, but with the config at 502 that does not count; in the third, a 500
    // says nothing about the token.
    const std::vector<Case> cases = {
        {"user/info answers", Answer::data({}), Answer::data({{"email", "e"}})},
        {"guest config fails", Answer::text("down", 502), Answer::json({}, 401)},
        {"user/info fails otherwise", Answer::data({}), Answer::text("x", 500)},
    };
    for (const auto &c : cases) {
        // The session outlives the loop's panel, so each case starts from a clean state. The base
        // and token are set after this call because it drops them.
        resetRequestStateForTesting();
        FakePanel panel;
        panel.on("GET", "/api/v1/user/orders", Answer::text("<html/>", 403, "text/html"));
        panel.on("GET", "/api/v1/guest/comm/config", c.config);
        panel.on("GET", "/api/v1/user/info", c.info);
        useBase(panel);
        signIn("keep");
        auto failure = httpFailureOf(failureOf(apiClient().get("user/orders")));
        ASSERT_TRUE(failure) << c.name;
        // The caller gets its original 403, not the outcome of the confirmation requests.
        EXPECT_EQ(failure->status(), 403) << c.name;
        EXPECT_FALSE(failure->request.extraBool(requestKeys::sessionExpired)) << c.name;
        EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("keep")) << c.name;
        EXPECT_EQ(handlerCalls, 0) << c.name;
    }
}

TEST_F(ApiClientTest, GetIsReroutedOnceToANewBaseWhilePostIsNot) {
    FakePanel dead, alive;
    // This gate is never opened, so the dead panel accepts a request and leaves it without an
    // answer until the client's time limit ends it.
    auto never = std::make_shared<fakepanel::Gate>();
    dead.on("GET", "/api/v1/user/server/fetch", Answer::data("late").until(never));
    dead.on("POST", "/api/v1/user/order/save", Answer::data("late").until(never));
    serveConfig(alive);
    alive.on("GET", "/api/v1/user/server/fetch", Answer::data({{"servers", 3}}));
    alive.on("POST", "/api/v1/user/order/save", Answer::data("saved"));
    // Names the second panel as a candidate for discovery, which the client turns to after the
    // first one times out.
    setCfg("fallback_api", alive.url());
    useBase(dead);

    Running<Response> fetched(apiClient().get("user/server/fetch"));
    // The request must have reached the dead panel before the clock moves, so that the limit falls
    // on a request already waiting for its answer.
    waitUntil([&] { return dead.count("GET", "/api/v1/user/server/fetch") == 1; });
    clock.pass(platform::durations::panelApiTimeout(), SteppedClock::Kind::limit);
    const Response r = fetched.result();
    EXPECT_EQ(extractData(r)["servers"], 3);
    // The new base is kept in the session, so later requests go straight to the panel that
    // answered.
    EXPECT_EQ(PanelSession::instance().apiBase(), qs(alive.url()));
    EXPECT_EQ(dead.count("GET", "/api/v1/user/server/fetch"), 1u);
    EXPECT_EQ(alive.count("GET", "/api/v1/user/server/fetch"), 1u);
    // The mark on the request is how a response that came by way of a second base can be
    // recognised.
    EXPECT_TRUE(r.request.extraBool(requestKeys::rerouted));

    // A POST that times out reaches the caller; discovery runs for the next request.
    useBase(dead);
    auto post = httpFailureOf(failureAtLimit(apiClient().post("user/order/save", {{"plan_id", 1}}), platform::durations::panelApiTimeout(),
                                             [&] { return dead.count("POST", "/api/v1/user/order/save") == 1; }));
    ASSERT_TRUE(post);
    EXPECT_TRUE(timedOut(*post));
    // A timed-out POST may already have taken effect on the panel, and repeating it could save a
    // second order. Sending it again is left to the caller.
    EXPECT_EQ(alive.count("POST", "/api/v1/user/order/save"), 0u);
    // Discovery goes on after the failure was delivered, so the new base has to be waited for
    // before the next POST is sent.
    waitUntil([&] { return PanelSession::instance().apiBase() == qs(alive.url()); });
    EXPECT_EQ(extractData(runTask(apiClient().post("user/order/save", {{"plan_id", 1}}))), "saved");
    EXPECT_EQ(dead.count("POST", "/api/v1/user/order/save"), 1u);
}

TEST_F(ApiClientTest, GetFailureReachesTheCallerWhenDiscoveryFindsNothing) {
    FakePanel dead;
    auto never = std::make_shared<fakepanel::Gate>();
    dead.on("GET", "/api/v1/user/x", Answer::data(1).until(never));
    useBase(dead);
    const auto limit = platform::durations::panelApiTimeout();
    // No fallback is configured here, so discovery has nowhere to go and the GET's own timeout is
    // what the caller sees. The count of one shows that the same base is not tried twice.
    auto f = httpFailureOf(failureAtLimit(apiClient().get("user/x"), limit, [&] { return dead.count("GET", "/api/v1/user/x") == 1; }));
    ASSERT_TRUE(f);
    EXPECT_TRUE(timedOut(*f));
    EXPECT_EQ(dead.count("GET", "/api/v1/user/x"), 1u);
    // Within the cooldown no discovery and no retry either.
    auto again = httpFailureOf(failureAtLimit(apiClient().get("user/x"), limit, [&] { return dead.count("GET", "/api/v1/user/x") == 2; }));
    ASSERT_TRUE(again);
    EXPECT_EQ(dead.count("GET", "/api/v1/user/x"), 2u);
    // A discovery without a result leaves the old base in place instead of clearing it, so
    // requests can succeed again once that panel recovers.
    EXPECT_EQ(PanelSession::instance().apiBase(), qs(dead.url()));
}

TEST_F(ApiClientTest, LoginStatusSignsOutOnlyOnUnauthorizedOrForbidden) {
    struct Case {
        Answer answer;
        LoginStatus expected;
    };
    // A 403 with an HTML body is enough for loggedOut here, without the confirmation that ordinary
    // requests go through. Errors such as 404, 429 and 500 do not speak about the token and give
    // unreachable.
    const std::vector<Case> cases = {
        {Answer::data({}), LoginStatus::loggedIn},
        {Answer::json({}, 204), LoginStatus::loggedOut},
        {Answer::json({}, 401), LoginStatus::loggedOut},
        {Answer::text("<html/>", 403, "text/html"), LoginStatus::loggedOut},
        {Answer::json({}, 404), LoginStatus::unreachable},
        {Answer::json({}, 429), LoginStatus::unreachable},
        {Answer::json({}, 500), LoginStatus::unreachable},
        {Answer::data({}).until(std::make_shared<fakepanel::Gate>()), LoginStatus::unreachable}, // no answer in time
        {Answer::closed(), LoginStatus::unreachable},
    };
    FakePanel panel;
    useBase(panel);
    signIn("status-token");
    for (const auto &c : cases) {
        panel.on("GET", "/api/v1/user/info", c.answer);
        Running<LoginStatus> status(checkLoginStatus());
        // The gated answer is the one case that needs the clock to reach the limit; the others
        // finish by themselves.
        if (c.answer.gate) clock.pass(platform::durations::panelApiTimeout(), SteppedClock::Kind::limit);
        EXPECT_EQ(toString(status.result()), toString(c.expected)) << c.answer.status;
        // Checking never clears the token by itself.
        EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("status-token"));
    }
    // Even the 401 on user/info did not raise the expired signal: the status check reports, and
    // acting on it is up to its caller.
    EXPECT_EQ(handlerCalls, 0);
    runTask(clearAuthToken());
    EXPECT_EQ(runTask(checkLoginStatus()), LoginStatus::loggedOut);
}

TEST_F(ApiClientTest, TokenLivesInTheCredentialStoreWithOneTimeMigration) {
    // Puts the token where only the migration looks for it, with the credential store still empty.
    platform::Preferences::setString("auth_token", "legacy");
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("legacy"));
    EXPECT_TRUE(platform::Preferences::containsKey("auth_token")) << "read as it is; moved later";

    // A store that cannot be written keeps the preference.
    env.credentials().setFailing(true);
    runTask(moveLegacyAuthToken());
    EXPECT_TRUE(platform::Preferences::containsKey("auth_token"));
    env.credentials().setFailing(false);

    // The preference is removed only once the store holds the token, so a failed write, as above,
    // cannot lose it.
    runTask(moveLegacyAuthToken());
    EXPECT_EQ(env.credentials().items().value("auth_token"), "legacy");
    EXPECT_FALSE(platform::Preferences::containsKey("auth_token"));

    // Clears the token held in memory, so the next read has to come from the store and proves that
    // the move was real.
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("legacy"));

    // A store that cannot be written reports the failure and keeps no token in memory.
    resetRequestStateForTesting();
    env.credentials().setFailing(true);
    EXPECT_TRUE(failureOf(saveAuthToken("x")));
    EXPECT_FALSE(runTask(getAuthToken()));
    env.credentials().setFailing(false);

    runTask(saveAuthToken("fresh"));
    // Offline mode, the saved token and the stored file are all set up first, so that the checks
    // after logout show each of them being undone.
    enterOfflineMode();
    // The stored copy of the last core configuration (node credentials, control secret).
    const QString stored = env.supportDir() + QStringLiteral("/config.json");
    platform::writePrivateFile(stored, "sealed");
    runTask(logout());
    EXPECT_FALSE(PanelSession::instance().offline());
    EXPECT_FALSE(runTask(getAuthToken()));
    EXPECT_TRUE(env.credentials().items().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(stored));
}

TEST_F(ApiClientTest, ExtractErrorMessageForEachFailureKind) {
    RequestOptions o;
    // Builds a failure with a parsed body but no raw text. The ordered failure further down passes
    // the raw text as well, as the response's last member.
    auto withBody = [&](nlohmann::json body, int status = 422) {
        return std::make_exception_ptr(HttpFailure(FailureKind::badResponse, o, "bad", Response{status, {}, body, o}));
    };
    auto ofKind = [&](FailureKind k) { return std::make_exception_ptr(HttpFailure(k, o, "x")); };
    const QString timeout = translate("network.timeout");
    const QString unreachable = translate("network.unreachable");

    EXPECT_EQ(extractErrorMessage(std::make_exception_ptr(std::runtime_error("other")), "fb"), "fb");
    // Lists and single strings are flattened into lines: "one", then " two " trimmed, the empty
    // entry skipped, then "three". The number under "n" is not text and is left out, and "message"
    // is not used while the errors give something.
    EXPECT_EQ(extractErrorMessage(
                  withBody(nlohmann::json::parse(R"({"errors":{"a_email":["one"," two ",""],"b_code":"three","n":5},"message":"m"})")),
                  "fb"),
              "one\ntwo\nthree");
    // An empty errors object falls through to the message, which is returned with its spaces,
    // unlike the trimmed entries above. A message of nothing but spaces counts as missing and
    // gives the fallback.
    EXPECT_EQ(extractErrorMessage(withBody({{"errors", nlohmann::json::object()}, {"message", " keep "}}), "fb"), " keep ");
    // Here the body is a string that itself contains JSON, as when a panel sends it under another
    // content type; it is parsed before the message is looked up.
    EXPECT_EQ(extractErrorMessage(withBody(R"({"message":"from text"})"), "fb"), "from text");
    EXPECT_EQ(extractErrorMessage(withBody({{"message", "   "}}), "fb"), "fb");
    // The panel's order of the error members is kept.
    HttpFailure ordered(FailureKind::badResponse, o, "bad",
                        Response{422, {}, nlohmann::json::parse(R"({"errors":{"zeta":"first","alpha":["second"]}})"), o,
                                 R"({"errors":{"zeta":"first","alpha":["second"]}})"});
    // The parsed object alone would give "second" first, since its keys are sorted and "alpha"
    // precedes "zeta". The order has to be taken from the raw text.
    EXPECT_EQ(extractErrorMessage(std::make_exception_ptr(ordered), "fb"), "first\nsecond");
    EXPECT_EQ(extractErrorMessage(withBody("<html/>", 500), "fb"), "fb");
    for (auto k : {FailureKind::connectionTimeout, FailureKind::sendTimeout, FailureKind::receiveTimeout})
        EXPECT_EQ(extractErrorMessage(ofKind(k), "fb"), timeout) << kindName(k).toStdString();
    EXPECT_EQ(extractErrorMessage(ofKind(FailureKind::connectionError), "fb"), unreachable);
    // These kinds have no text of their own, so the caller's fallback is shown.
    for (auto k : {FailureKind::badCertificate, FailureKind::cancel, FailureKind::unknown})
        EXPECT_EQ(extractErrorMessage(ofKind(k), "fb"), "fb") << kindName(k).toStdString();
    enterOfflineMode();
    EXPECT_EQ(extractErrorMessage(ofKind(FailureKind::connectionError), "fb"), translate("network.offline_mode"));
    // Offline mode changes the text of connection errors alone; a timeout keeps its own.
    EXPECT_EQ(extractErrorMessage(ofKind(FailureKind::receiveTimeout), "fb"), timeout);
}

TEST_F(ApiClientTest, ServerUnreachableClassification) {
    RequestOptions o;
    auto status = [&](int s) {
        return std::make_exception_ptr(HttpFailure(FailureKind::badResponse, o, "", Response{s, {}, nullptr, o}));
    };
    auto kind = [&](FailureKind k, UnderlyingError u = UnderlyingError::none) {
        return std::make_exception_ptr(HttpFailure(k, o, "", std::nullopt, u));
    };
    // A 5xx counts as unreachable although an answer came, while a 404 shows a server that is
    // working.
    EXPECT_TRUE(isServerUnreachable(status(500)));
    EXPECT_TRUE(isServerUnreachable(status(503)));
    EXPECT_FALSE(isServerUnreachable(status(404)));
    // A bad certificate counts as unreachable here, even though extractErrorMessage gives it just
    // the fallback text. The two helpers sort the failure kinds separately, so a new kind has to
    // be considered in both.
    EXPECT_TRUE(isServerUnreachable(kind(FailureKind::badCertificate)));
    EXPECT_TRUE(isServerUnreachable(kind(FailureKind::sendTimeout)));
    EXPECT_FALSE(isServerUnreachable(kind(FailureKind::cancel)));
    // For an unknown failure the underlying error decides: a TLS problem means the server could
    // not be reached, any other cause is not held against it.
    EXPECT_TRUE(isServerUnreachable(kind(FailureKind::unknown, UnderlyingError::tls)));
    EXPECT_FALSE(isServerUnreachable(kind(FailureKind::unknown, UnderlyingError::other)));
    // An exception that is not an HttpFailure is never read as a server problem.
    EXPECT_FALSE(isServerUnreachable(std::make_exception_ptr(std::runtime_error("x"))));
}
