// The HTTP client layer against the fake panel: answers, failure kinds, interceptors,
// cancellation, certificates and proxies.

#include "panel_fixture.h"

#include "platform/http_client.h"
#include "support/drip_server.h"

#include <QNetworkProxy>
#include <QTcpServer>

using namespace platform::http;
using fakepanel::Answer;
using namespace std::chrono_literals;

namespace {

// Drives HttpClient against loopback servers and checks what reaches the server, what the caller
// gets back and which failure kind comes out. Most tests register routes on a FakePanel, build a
// client here whose three time limits are equal, run one request to its end and then read the
// panel's record of requests. Tests of a time limit build their own options instead, with one
// limit unlike the others, and let failureAtLimit move the stepped clock by just that amount.
// Servers that misbehave below the level of a route are played by DripServer or a bare QTcpServer.
std::shared_ptr<HttpClient> clientFor(const FakePanel &panel, milliseconds limit = 400ms) {
    BaseOptions o;
    o.baseUrl = qs(panel.url()) + "/";
    o.connectTimeout = limit;
    o.receiveTimeout = limit;
    o.sendTimeout = limit;
    return HttpClient::create(o);
}

class HttpClientTest : public PanelTest {};

} // namespace

TEST_F(HttpClientTest, SendsQueryHeadersAndJsonBodyAndDecodesJsonAnswers) {
    FakePanel panel;
    panel.on("POST", "/echo", Answer::json({{"ok", true}, {"list", {1, 2}}}));
    auto client = clientFor(panel);
    client->options().headers.set("X-Base", "b");
    RequestOptions o = client->compose("POST", "echo");
    // The names are out of alphabetical order, so a client that sorted them would fail the index
    // checks below. The space, the non-ASCII letter and the ampersand need escaping: a raw & would
    // end the value of a early and could add a third parameter.
    o.query = {{"z", "1 2"}, {"a", "ä&"}};
    o.body = nlohmann::json{{"k", "v"}};
    const Response r = runTask(client->fetch(o));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["ok"], true);
    EXPECT_EQ(r.body["list"].size(), 2u);

    const auto seen = panel.requests("POST", "/echo");
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].params.size(), 2u);
    EXPECT_EQ(seen[0].params[0], (std::pair<std::string, std::string>{"z", "1 2"}));
    EXPECT_EQ(seen[0].params[1], (std::pair<std::string, std::string>{"a", "ä&"}));
    EXPECT_EQ(seen[0].header("X-Base"), "b");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(seen[0].body), (nlohmann::json{{"k", "v"}}));
}

TEST_F(HttpClientTest, PlainAnswerTypeAndNonJsonContentStayText) {
    FakePanel panel;
    panel.on("GET", "/j", Answer::json({{"a", 1}}));
    panel.on("GET", "/html", Answer::text("<html>x</html>", 200, "text/html"));
    auto client = clientFor(panel);
    RequestOptions o = client->compose("GET", "j");
    // The panel sends this answer as JSON, so only the plain type keeps it from being decoded into
    // an object. The HTML answer below needs no such setting, because its content type alone
    // leaves it as text.
    o.responseType = ResponseType::plain;
    EXPECT_EQ(runTask(client->fetch(o)).body, "{\"a\":1}");
    EXPECT_EQ(runTask(client->get("html")).body, "<html>x</html>");
}

TEST_F(HttpClientTest, FailureKinds) {
    FakePanel panel;
    auto never = std::make_shared<fakepanel::Gate>();
    // Nothing in this test opens the gate, so the request is accepted and then held, which leaves
    // the time limit as the only way for it to end.
    panel.on("GET", "/slow", Answer::data(1).until(never));
    panel.on("GET", "/closed", Answer::closed());
    panel.on("GET", "/missing", Answer::json({{"message", "gone"}}, 404));
    panel.on("GET", "/boom", Answer::text("oops", 502));
    auto client = clientFor(panel, 300ms);

    // Connected and sent, no answer: the answer's own limit (told from the connecting
    // one's by its length).
    BaseOptions o;
    o.baseUrl = qs(panel.url()) + "/";
    o.connectTimeout = 5s;
    o.receiveTimeout = 300ms;
    auto slow = httpFailureOf(failureAtLimit(HttpClient::create(o)->get("slow"), 300ms));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->kind, FailureKind::receiveTimeout);

    auto closed = httpFailureOf(failureOf(client->get("closed")));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, FailureKind::connectionError);

    auto missing = httpFailureOf(failureOf(client->get("missing")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, FailureKind::badResponse);
    EXPECT_EQ(missing->status(), 404);
    // A bad status still carries its decoded body, which is where callers find the panel's own
    // message. The 502 below shows the same for a body that is not JSON.
    EXPECT_EQ(missing->response->body["message"], "gone");

    auto boom = httpFailureOf(failureOf(client->get("boom")));
    ASSERT_TRUE(boom);
    EXPECT_EQ(boom->kind, FailureKind::badResponse);
    EXPECT_EQ(boom->status(), 502);
    EXPECT_EQ(boom->response->body, "oops");

    // A port nobody listens on.
    const int deadPort = closedLoopbackPort();
    // This client has no base address, so the request gives a full one. With no answer there is no
    // status either, and status() stays empty rather than becoming 0.
    auto refused = httpFailureOf(failureOf(HttpClient::create()->get(QStringLiteral("http://127.0.0.1:%1/x").arg(deadPort))));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, FailureKind::connectionError);
    EXPECT_FALSE(refused->status());
}

TEST_F(HttpClientTest, ConnectTimeoutWhenTheServerNeverCompletesTheHandshake) {
    QTcpServer silent; // accepts TCP, never speaks TLS
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    BaseOptions o;
    o.connectTimeout = 300ms;
    // TCP connects at once here and only the TLS handshake hangs. With 5 s for receiving and 300
    // ms for connecting, a failure at 300 ms shows that the handshake counts as part of
    // connecting.
    o.receiveTimeout = 5s;
    auto client = HttpClient::create(o);
    auto f = httpFailureOf(failureAtLimit(client->get(QStringLiteral("https://127.0.0.1:%1/x").arg(silent.serverPort())), 300ms));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FailureKind::connectionTimeout);
}

TEST_F(HttpClientTest, CancelTokenStopsEveryRequestCarryingIt) {
    FakePanel panel;
    auto never = std::make_shared<fakepanel::Gate>();
    panel.on("GET", "/slow", Answer::data(1).until(never));
    // The test never advances the stepped clock, so the 5 s limit cannot be what ends these
    // requests.
    auto client = clientFor(panel, 5s);
    auto token = CancelToken::create();
    Running<Response> a(client->get("slow", {}, nlohmann::json::object(), token));
    Running<Response> b(client->get("slow", {}, nlohmann::json::object(), token));
    // Both requests must be held at the panel before the cancel. Otherwise the test could cancel
    // one that had not been sent yet, which is the separate case checked at the end.
    waitUntil([&] { return never->holding() == 2; });
    // Both end at the cancel, with no answer and no time limit passed.
    token->cancel();
    SteppedClock::settle();
    ASSERT_TRUE(a.over() && b.over());
    // Gives an empty optional both for a request that succeeded and for one that threw something
    // else, so the assertion on fa and fb covers either.
    const auto failure = [](Running<Response> &r) -> std::optional<HttpFailure> {
        try {
            r.result();
        } catch (const HttpFailure &f) {
            return f;
        } catch (...) {
        }
        return std::nullopt;
    };
    auto fa = failure(a);
    auto fb = failure(b);
    ASSERT_TRUE(fa && fb);
    EXPECT_EQ(fa->kind, FailureKind::cancel);
    EXPECT_EQ(fb->kind, FailureKind::cancel);
    // Already cancelled: never sent.
    panel.clearRequests();
    auto c = httpFailureOf(failureOf(client->get("slow", {}, nlohmann::json::object(), token)));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, FailureKind::cancel);
    // The two earlier requests were cleared from the record just before, so zero here speaks only
    // of the request made with the spent token.
    EXPECT_EQ(panel.count(), 0u);
}

TEST_F(HttpClientTest, InterceptorsContinueResolveAndReject) {
    FakePanel panel;
    panel.on("GET", "/a", Answer::json({{"n", 1}}));
    panel.on("GET", "/bad", Answer::json({{"message", "no"}}, 500));
    auto client = clientFor(panel);
    std::vector<std::string> order;

    Interceptor first;
    first.onRequest = [&order](RequestOptions o) -> QCoro::Task<RequestOutcome> {
        order.push_back("req1");
        // Resolving ends the whole chain: the second interceptor, the network and the response
        // handlers are all skipped, so "short" leaves only req1 in the order and its body has no
        // "seen" mark.
        if (o.path == "short") co_return RequestOutcome::resolve(Response{299, {}, "local", o});
        if (o.path == "refuse") co_return RequestOutcome::reject(HttpFailure(FailureKind::connectionError, o, "refused here"));
        o.headers.set("X-First", "1");
        co_return RequestOutcome::next(std::move(o));
    };
    // Only the first interceptor has a response handler, which is why a plain success adds a
    // single resp1 after the two request handlers.
    first.onResponse = [&order](Response r) -> QCoro::Task<ResponseOutcome> {
        order.push_back("resp1");
        r.body["seen"] = true;
        co_return ResponseOutcome::next(std::move(r));
    };
    first.onError = [&order](HttpFailure f) -> QCoro::Task<FailureOutcome> {
        order.push_back("err1");
        co_return FailureOutcome::next(std::move(f));
    };
    Interceptor second;
    second.onRequest = [&order](RequestOptions o) -> QCoro::Task<RequestOutcome> {
        order.push_back("req2");
        co_return RequestOutcome::next(std::move(o));
    };
    second.onError = [&order](HttpFailure f) -> QCoro::Task<FailureOutcome> {
        order.push_back("err2");
        // Turns the failure into a success for the caller. The first interceptor has seen it by
        // then and passed it on, as failure handlers run in list order, and the recovered answer
        // does not go back through onResponse.
        if (f.status() == 500) co_return FailureOutcome::resolve(Response{200, {}, "recovered", f.request});
        co_return FailureOutcome::next(std::move(f));
    };
    // Copies both interceptors into the client. Their handlers hold a reference to order, so that
    // vector has to outlive every request made through this client.
    client->interceptors() = {first, second};

    const Response a = runTask(client->get("a"));
    EXPECT_EQ(a.body["seen"], true);
    EXPECT_EQ(panel.requests("GET", "/a").at(0).header("X-First"), "1");
    EXPECT_EQ(order, (std::vector<std::string>{"req1", "req2", "resp1"}));

    order.clear();
    EXPECT_EQ(runTask(client->get("bad")).body, "recovered");
    EXPECT_EQ(order, (std::vector<std::string>{"req1", "req2", "err1", "err2"}));

    order.clear();
    EXPECT_EQ(runTask(client->get("short")).body, "local");
    EXPECT_EQ(order, (std::vector<std::string>{"req1"}));

    // A request handler's rejection skips the failure handlers.
    order.clear();
    auto f = httpFailureOf(failureOf(client->get("refuse")));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, "refused here");
    EXPECT_EQ(order, (std::vector<std::string>{"req1"}));
    EXPECT_EQ(panel.count("GET", "/short") + panel.count("GET", "/refuse"), 0u);
}

TEST_F(HttpClientTest, ThrowAwayCertificateIsAcceptedOnlyWhenTrusted) {
    FakePanel panel(fakepanel::Options{.tls = true});
    panel.on("GET", "/ok", Answer::data("tls"));
    ASSERT_EQ(panel.url().rfind("https://", 0), 0u);

    // A value inherited from the environment could make the certificate trusted, so it is removed
    // before the client for the refusal case is made.
    qunsetenv("QELM_EXTRA_CA_FILE");
    auto untrusted = httpFailureOf(failureOf(clientFor(panel)->get("ok")));
    ASSERT_TRUE(untrusted);
    EXPECT_EQ(untrusted->kind, FailureKind::badCertificate);
    // The certificate is judged during the handshake, before any HTTP is sent, so the panel must
    // not have recorded a request.
    EXPECT_EQ(panel.count("GET", "/ok"), 0u);

    qputenv("QELM_EXTRA_CA_FILE", QByteArray::fromStdString(panel.caFile()));
    const Response r = runTask(clientFor(panel)->get("ok"));
    // The variable belongs to the whole process, so it is removed as soon as the answer is in,
    // ahead of the checks. The next case sets it again.
    qunsetenv("QELM_EXTRA_CA_FILE");
    EXPECT_EQ(r.body["data"], "tls");
    EXPECT_EQ(panel.count("GET", "/ok"), 1u);

    // Trusted, but the name does not match the certificate: still refused.
    qputenv("QELM_EXTRA_CA_FILE", QByteArray::fromStdString(panel.caFile()));
    auto wrongName = httpFailureOf(failureOf(
        HttpClient::create()->get(QStringLiteral("https://127.0.0.2:%1/ok").arg(panel.port()))));
    qunsetenv("QELM_EXTRA_CA_FILE");
    ASSERT_TRUE(wrongName);
    // Two kinds are accepted because the outcome depends on whether anything answers at 127.0.0.2.
    // If something does, the name check refuses the certificate; if nothing does, the connection
    // fails before a certificate is seen.
    EXPECT_TRUE(wrongName->kind == FailureKind::badCertificate || wrongName->kind == FailureKind::connectionError);
}

TEST_F(HttpClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
    FakePanel panel;
    panel.on("GET", "/direct", Answer::data(1));
    // Both the Qt-wide proxy and the environment variable point at port 1 on loopback, where no
    // proxy is expected to listen, so a client that followed either would fail to reach the panel.
    // Both are process-wide and are put back before the checks.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 1));
    qputenv("http_proxy", "http://127.0.0.1:1");
    const Response r = runTask(clientFor(panel)->get("direct"));
    qunsetenv("http_proxy");
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(panel.count("GET", "/direct"), 1u);
}

namespace {

// A redirect answer to `location`.
Answer redirectTo(int status, const std::string &location) {
    Answer a = Answer::text("", status);
    a.headers.emplace_back("Location", location);
    return a;
}

} // namespace

TEST_F(HttpClientTest, RedirectsElsewhereFailWithoutReachingTheOtherOriginOrNamingIt) {
    FakePanel panel;
    FakePanel elsewhere; // another port: another origin
    elsewhere.setDefault(Answer::data("leaked"));
    // Four statuses with two methods give eight hops. Each one registers /hop again with its own
    // status and makes a new client.
    for (const int status : {301, 302, 307, 308}) {
        for (const char *method : {"GET", "POST"}) {
            SCOPED_TRACE(std::to_string(status) + " " + method);
            panel.on(method, "/hop", redirectTo(status, elsewhere.url() + "/catch?secret=q"));
            auto client = clientFor(panel);
            RequestOptions o = client->compose(method, "hop");
            o.headers.set("Authorization", "token-1");
            // The token and the password give the request something to lose: if the redirect were
            // followed, they could arrive at the other panel.
            if (std::string(method) == "POST") o.body = nlohmann::json{{"password", "pw-1"}};
            auto f = httpFailureOf(failureOf(client->fetch(o)));
            ASSERT_TRUE(f);
            EXPECT_EQ(f->kind, FailureKind::unknown);
            EXPECT_EQ(f->underlying, UnderlyingError::httpProtocol);
            EXPECT_EQ(f->message, kRedirectRefusedMessage);
            // Both panels are on loopback, so the port is what tells the other one apart, and
            // finding its number in the text would mean that the refused address had leaked into
            // the error.
            EXPECT_EQ(std::string(f->what()).find(std::to_string(elsewhere.port())), std::string::npos);
        }
    }
    // The other panel has a default answer for any path, so it would have served a followed
    // redirect. One count after the loops covers all eight hops.
    EXPECT_EQ(elsewhere.count(), 0u);
}

TEST_F(HttpClientTest, RedirectsWithinTheOriginAreFollowedWithHeadersAndBody) {
    FakePanel panel;
    panel.on("GET", "/landing", Answer::data("here"));
    panel.on("POST", "/landing", Answer::data("posted"));
    auto client = clientFor(panel);
    for (const int status : {301, 307, 308}) {
        SCOPED_TRACE(status);
        panel.on("GET", "/hop", redirectTo(status, "/landing"));
        // The GET above is given a relative Location and this POST a full address on the same
        // panel, so both forms must be recognised as the same origin.
        panel.on("POST", "/hop", redirectTo(status, panel.url() + "/landing"));
        RequestOptions get = client->compose("GET", "hop");
        get.headers.set("Authorization", "token-1");
        EXPECT_EQ(runTask(client->fetch(get)).body["data"], "here");
        EXPECT_EQ(panel.requests("GET", "/landing").back().header("Authorization"), "token-1");
        if (status == 301) continue; // a POST moved by 301 may turn into a GET
        RequestOptions post = client->compose("POST", "hop");
        post.body = nlohmann::json{{"k", "v"}};
        EXPECT_EQ(runTask(client->fetch(post)).body["data"], "posted");
        // 307 and 308 keep the method and the body, so the landing route must receive the POST
        // with its JSON and not an empty GET.
        EXPECT_EQ(nlohmann::json::parse(panel.requests("POST", "/landing").back().body), (nlohmann::json{{"k", "v"}}));
    }
    // A request that allows it follows a redirect elsewhere.
    FakePanel elsewhere;
    elsewhere.on("GET", "/list", Answer::text("a,b"));
    panel.on("GET", "/hop", redirectTo(302, elsewhere.url() + "/list"));
    RequestOptions open = client->compose("GET", "hop");
    // The policy is set on this request alone. The client is the one used in the loop, and its
    // default would refuse this hop, as the previous test shows.
    open.redirects = RedirectPolicy::noLessSafe;
    EXPECT_EQ(runTask(client->fetch(open)).body, "a,b");
}

TEST_F(HttpClientTest, ADrippingAnswerEndsAtTheReceiveLimit) {
    // Data keeps arriving while the limit runs. A limit that started afresh with every piece would
    // not end this answer at 500 ms, so the limit has to cover the answer as a whole.
    DripServer drip(QByteArray(1000, 'x'), 40ms, true);
    BaseOptions o;
    o.connectTimeout = 2s;
    o.receiveTimeout = 500ms;
    auto client = HttpClient::create(o);
    const auto started = clock.now();
    auto f = httpFailureOf(failureAtLimit(client->get(drip.url()), 500ms));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FailureKind::receiveTimeout);
    // Time moves only when the test advances the clock, so the difference is exactly 500 ms and
    // not merely close to it.
    EXPECT_EQ(clock.now() - started, 500ms);
}

TEST_F(HttpClientTest, BodiesPastTheCapFailCleanly) {
    FakePanel panel;
    panel.on("GET", "/big", Answer::text(std::string(64 * 1024, 'b')));
    panel.on("GET", "/fits", Answer::text(std::string(1024, 'f')));
    DripServer unsized(QByteArray(64 * 1024, 'u'), 5ms, false);
    // Pieces of 8192 bytes bring the total to 16384 after two, which is just the cap, and past it
    // with the third.
    unsized.setChunk(8 * 1024);
    auto client = clientFor(panel, 5s);
    // The cap is changed after the client was made and still applies to the requests that follow.
    // 16 * 1024 is the 16384 named in the message below.
    client->options().maxBodyBytes = 16 * 1024;
    for (const QString &address : {QString("big"), unsized.url()}) {
        SCOPED_TRACE(address.toStdString());
        auto f = httpFailureOf(failureOf(client->get(address)));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, FailureKind::unknown);
        EXPECT_EQ(f->message, "answer larger than 16384 bytes");
        // No partial answer is handed over, so a caller cannot mistake a cut body for a whole one.
        EXPECT_FALSE(f->response);
    }
    EXPECT_EQ(runTask(client->get("fits")).body.get<std::string>().size(), 1024u);
}

TEST_F(HttpClientTest, ASuccessStatusWithAnUnreadableBodyIsAFailure) {
    DripServer broken(QByteArray("not gzip at all"), 1ms, true);
    broken.setChunk(1024);
    // The header promises gzip but the bytes are plain text, so decoding fails although the server
    // has answered normally. The caller gets a failure and no response, not an empty or garbled
    // success.
    broken.addHeader("Content-Encoding", "gzip");
    auto f = httpFailureOf(failureOf(HttpClient::create()->get(broken.url())));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FailureKind::unknown);
    EXPECT_FALSE(f->response);
}

TEST_F(HttpClientTest, DeeplyNestedJsonAnswersStayUndecodedText) {
    FakePanel panel;
    // This is well-formed JSON, 100000 arrays inside one another and 200000 characters long, so a
    // refusal to decode it comes from its depth and not from its syntax. A parser or destructor
    // that recursed once per level could exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    panel.on("GET", "/deep", Answer::text(deep, 200, "application/json"));
    const Response r = runTask(clientFor(panel, 5s)->get("deep"));
    ASSERT_TRUE(r.body.is_string());
    EXPECT_EQ(r.body.get<std::string>().size(), deep.size());
    // Callers that decode the text themselves get the same refusal as the client, as an empty
    // result and not as an exception.
    EXPECT_FALSE(parseJson(r.text));
}
