// Sign-in against the fake panel: what is sent, which answers sign in, what a failure
// shows and logs, discovery before the request, and one request per attempt.
#include "auth_fixture.h"

#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/spinner_button.h"
#include "platform/credential_store.h"
#include "platform/navigation.h"
#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "services/panel/auth_service.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Runs sign-ins against the fake panel, mostly on a bare LoginScreenState and at the end through
// the real screen. A test first registers the panel's answer, then calls login(), which builds a
// new state, watches its toasts, counts its signedIn signal and runs handleLogin() to the end. The
// checks then compare four traces: the recorded requests, the toasts, the log and the stored
// token. The toast log and the signedIn counter belong to the fixture and add up over several
// login() calls, so loops reset them where they matter.
class LoginTest : public AuthTest {
protected:
    // Runs one sign-in with the given fields; the state stays for inspection.
    void login(const QString &email, const QString &password) {
        // Assigning a new state destroys the previous one along with its signal connections, so an
        // earlier attempt cannot add to the counter later.
        state = std::make_unique<LoginScreenState>();
        toasts.watch(state.get());
        // The state is also the context object of the connection, so the lambda is dropped
        // together with it.
        QObject::connect(state.get(), &LoginScreenState::signedIn, state.get(), [this] { ++signedIn; });
        state->setEmail(email);
        state->setPassword(password);
        runTask(state->handleLogin());
    }
    // An empty optional means that no token is stored, which the failure tests rely on.
    std::optional<QString> storedToken() {
        return runTask(platform::CredentialStore::instance().read(QStringLiteral("auth_token")));
    }

    std::unique_ptr<LoginScreenState> state;
    ToastLog toasts;
    int signedIn = 0;
};

TEST_F(LoginTest, BlankEmailOrEmptyPasswordSendsNothing) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("   "), QStringLiteral("secret")},
        {QStringLiteral("user@example.com"), QString()},
        {QString(), QString()},
    };
    for (const auto &[email, password] : cases) {
        // A fresh log for each case keeps the toast of the previous one from satisfying the check.
        toasts = {};
        login(email, password);
        EXPECT_TRUE(toasts.has(ToastKind::error, tr("auth.enter_email_password"))) << email.toStdString();
        EXPECT_FALSE(state->busy());
    }
    // The count without arguments covers requests of every kind, so this also rules out a
    // discovery request sent before the fields were checked.
    EXPECT_EQ(panel.count(), 0u);
    EXPECT_EQ(signedIn, 0);
}

TEST_F(LoginTest, TrimsEmailSendsPasswordAsTypedStoresTokenAndNextRequestCarriesIt) {
    // Both keys are filled with different values to show that "auth_data" wins over "token".
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "tok-123"}, {"token", "other"}}));
    panel.on("GET", "/api/v1/user/info", Answer::data({{"email", "user@example.com"}}));
    login(QStringLiteral("  user@example.com \t"), QStringLiteral(" pa ss "));

    const nlohmann::json body = bodyOf("passport/auth/login");
    EXPECT_EQ(body, (nlohmann::json{{"email", "user@example.com"}, {"password", " pa ss "}}));
    EXPECT_EQ(signedIn, 1);
    EXPECT_TRUE(state->busy()); // the screen leaves; the flag is not cleared
    EXPECT_EQ(toasts.size(), 0u);
    EXPECT_EQ(storedToken(), QStringLiteral("tok-123"));
    // The account is logged masked; the password not at all.
    EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] attempting login, account: u\\*\\*\\*@example.com$")).size(), 1);
    // The masked form u***@example.com does not contain "user@example", so this pattern matches
    // only if the address or the password was logged in clear.
    EXPECT_TRUE(logLines(QStringLiteral("user@example|pa ss")).empty());

    // A separate request after the sign-in shows that the token is applied to later traffic. The
    // header holds the bare token, with no scheme word such as "Bearer" before it.
    runTask(apiClient().get(QStringLiteral("user/info")));
    const auto info = panel.requests("GET", "/api/v1/user/info");
    // The element below is read by index, so the test must stop here if the request was not
    // recorded.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].header("Authorization"), "tok-123");
    // The sign-in request itself went out without a token.
    EXPECT_FALSE(panel.requests("POST", "/api/v1/passport/auth/login")[0].hasHeader("Authorization"));
}

TEST_F(LoginTest, TakesAuthDataElseToken) {
    struct Case {
        nlohmann::json data;
        QString token;
    };
    // A null "auth_data" counts as absent: {"auth_data": null, "token": "T"} gives "T", just as
    // when the key is missing altogether.
    const Case cases[] = {
        {{{"auth_data", "A"}}, QStringLiteral("A")},
        {{{"auth_data", nullptr}, {"token", "T"}}, QStringLiteral("T")},
        {{{"token", "T2"}}, QStringLiteral("T2")},
    };
    for (const Case &c : cases) {
        // Each case starts from reset request state, so the token of the previous one does not
        // carry over. The panel's address is then set again before the sign-in runs.
        resetRequestStateForTesting();
        PanelSession::instance().setApiBase(qs(panel.url()));
        // login() adds to this counter, so without the reset the second case would arrive at 2 and
        // fail.
        signedIn = 0;
        panel.on("POST", "/api/v1/passport/auth/login", Answer::data(c.data));
        login(QStringLiteral("a@b.c"), QStringLiteral("pw"));
        EXPECT_EQ(signedIn, 1) << c.data.dump();
        EXPECT_EQ(storedToken(), c.token) << c.data.dump();
    }
}

// Needs no fixture, because tokenFromData is a static function working on plain JSON. Its input
// must be an object, and the chosen value must be non-empty text; an array, a bare string, null or
// a number gives no token instead of an exception.
TEST(LoginTokenTest, OnlyNonEmptyTextCounts) {
    EXPECT_EQ(AuthService::tokenFromData({{"auth_data", "x"}}), QStringLiteral("x"));
    EXPECT_EQ(AuthService::tokenFromData(nlohmann::json::array({"x"})), std::nullopt);
    EXPECT_EQ(AuthService::tokenFromData("x"), std::nullopt);
    EXPECT_EQ(AuthService::tokenFromData(nullptr), std::nullopt);
    EXPECT_EQ(AuthService::tokenFromData({{"auth_data", 42}}), std::nullopt);
    EXPECT_EQ(AuthService::tokenFromData({{"auth_data", ""}}), std::nullopt);
    // A present but unusable "auth_data" does not fall through to "token".
    EXPECT_EQ(AuthService::tokenFromData({{"auth_data", 1}, {"token", "t"}}), std::nullopt);
    EXPECT_EQ(AuthService::tokenFromData({{"token", nullptr}}), std::nullopt);
}

// Covers three shapes of a successful HTTP answer that still do not sign in: data that is not an
// object, an empty token, and null under both keys. The request went through, so the failure has
// to come from reading the data.
TEST_F(LoginTest, AnswerWithoutTokenGivesCheckCredentialsToastAndLogLine) {
    const nlohmann::json answers[] = {
        nlohmann::json("not an object"),
        nlohmann::json{{"auth_data", ""}},
        nlohmann::json{{"auth_data", nullptr}, {"token", nullptr}},
    };
    for (const auto &data : answers) {
        toasts = {};
        // The log is shared by the whole process, and exactly one matching line is expected per
        // case; uncleared, the second case would find two.
        LogBuffer::instance().clear();
        panel.on("POST", "/api/v1/passport/auth/login", Answer::data(data));
        login(QStringLiteral("a@b.c"), QStringLiteral("hunter22"));
        EXPECT_EQ(signedIn, 0);
        EXPECT_FALSE(state->busy());
        // Exactly one toast is allowed, so a success message or a second, general error beside the
        // expected one would fail here.
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_TRUE(toasts.has(ToastKind::error, tr("auth.login_check_credentials"))) << data.dump();
        EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] login failed: 服务端未返回有效的 auth_data$")).size(), 1) << data.dump();
        EXPECT_EQ(storedToken(), std::nullopt);
    }
}

TEST_F(LoginTest, PanelErrorShowsItsMessageAndTheLogHoldsNoPasswordOrBody) {
    panel.on("POST", "/api/v1/passport/auth/login",
             Answer::json({{"message", "Incorrect email or password"}}, 400));
    login(QStringLiteral("a@b.c"), QStringLiteral("s3cret-Pass"));
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("Incorrect email or password")));
    EXPECT_FALSE(state->busy());
    // Keeping the input lets the user correct it and try again from the same page.
    EXPECT_EQ(state->email(), QStringLiteral("a@b.c")); // the fields keep their contents
    const QStringList lines = logLines(QStringLiteral("\\[Auth\\] login failed: "));
    ASSERT_EQ(lines.size(), 1);
    // The log line names the kind of failure, so a refused sign-in can be told from a connection
    // problem without logging the request.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("badResponse")));
    EXPECT_FALSE(allLog().contains(QStringLiteral("s3cret-Pass")));
    // The quoted key would appear if the JSON request body had been written to the log, even if
    // the password value in it had been masked.
    EXPECT_FALSE(allLog().contains(QStringLiteral("\"password\"")));
}

// Checks two separate protections. For an HttpFailure the text is built from the kind and the
// message, so the body held in its options stays out. For another exception the message is free
// text, so each listed secret found in it is replaced: "bad value topsecret" becomes "bad value
// ***".
TEST(LoginFailureTextTest, MasksPasswordsAndLeavesBodiesOut) {
    platform::http::RequestOptions options;
    options.body = {{"email", "a@b.c"}, {"password", "topsecret"}};
    platform::http::HttpFailure failure(platform::http::FailureKind::connectionError, options,
                                        QStringLiteral("refused"));
    const QString text = platform::describeException(std::make_exception_ptr(failure), {QStringLiteral("topsecret")});
    EXPECT_EQ(text, QStringLiteral("HttpFailure [connectionError]: refused"));
    const QString masked = platform::describeException(
        std::make_exception_ptr(std::runtime_error("bad value topsecret")), {QStringLiteral("topsecret")});
    EXPECT_EQ(masked, QStringLiteral("bad value ***"));
}

TEST_F(LoginTest, DiscoversTheApiBaseFirstWhenNoneIsKnown) {
    // Forgets the known API base, which forces handleLogin() to find one before it can send the
    // credentials.
    PanelSession::instance().resetForTesting();
    // Discovery takes its candidate from this setting, so pointing it at the fake panel keeps the
    // search local.
    api_config::setOverrideForTesting(QStringLiteral("fallback_api"), qs(panel.url()));
    panel.on("GET", "/api/v1/guest/comm/config", Answer::data({{"is_email_verify", 1}}));
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "t"}}));
    login(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(PanelSession::instance().apiBase(), qs(panel.url()));
    // The test asks for at least one request because the number of probes is up to discovery.
    EXPECT_GE(panel.count("GET", "/api/v1/guest/comm/config"), 1u);
    // The configuration answer is kept and not just used as a sign of life, so the site's switches
    // are known after the sign-in.
    EXPECT_EQ(remoteConfig().value("is_email_verify", 0), 1);
}

TEST_F(LoginTest, OfflineModeRunsDiscoveryAndLeavesIt) {
    // The flag is set by hand and never cleared by the test, so finding it false afterwards means
    // that the sign-in attempt itself ended offline mode.
    PanelSession::instance().setOffline(true);
    api_config::setOverrideForTesting(QStringLiteral("fallback_api"), qs(panel.url()));
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "t"}}));
    login(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    EXPECT_FALSE(PanelSession::instance().offline());
    EXPECT_EQ(signedIn, 1);
}

TEST_F(LoginTest, NoReachablePanelGivesServerUnreachableAndSendsNoSignIn) {
    PanelSession::instance().resetForTesting();
    // A loopback address with a closed port refuses the connection at once, so discovery fails
    // without waiting for a timeout.
    api_config::setOverrideForTesting(QStringLiteral("fallback_api"),
                                   QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    login(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("app.server_unreachable")));
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(signedIn, 0);
    // The credentials must not leave the device when no panel has been found.
    EXPECT_EQ(posts("passport/auth/login"), 0u);
}

TEST_F(LoginTest, SecondAttemptWhileOneRunsSendsNothing) {
    // The delayed answer keeps the first attempt open long enough for the second call to overlap
    // it.
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "t"}}).after(150ms));
    LoginScreenState s;
    s.setEmail(QStringLiteral("a@b.c"));
    s.setPassword(QStringLiteral("pw"));
    int done = 0;
    QObject::connect(&s, &LoginScreenState::signedIn, &s, [&] { ++done; });
    auto first = s.handleLogin();
    auto second = s.handleLogin();
    // The second task is run first, while the first still waits for its answer, so its return
    // value comes from the busy state and not from a finished sign-in.
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_EQ(posts("passport/auth/login"), 1u);
    EXPECT_EQ(done, 1);
}

// The state is deleted while its coroutine waits for the answer, so the coroutine has to notice
// this before it touches the state again. No toast may appear, but the failure is still logged
// once, since logging does not need the screen.
TEST_F(LoginTest, ScreenGoneDuringTheRequestShowsNothing) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::json({{"message", "nope"}}, 400).after(100ms));
    auto *s = new LoginScreenState();
    // This log lives on the stack and outlives the deleted state, so it can still be read after
    // the request has ended.
    ToastLog log;
    log.watch(s);
    s->setEmail(QStringLiteral("a@b.c"));
    s->setPassword(QStringLiteral("pw"));
    auto task = s->handleLogin();
    delete s;
    runTask(std::move(task));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] login failed: ")).size(), 1);
}

// The view: a double click on the button sends one request and the dashboard replaces
// every page.
TEST_F(LoginTest, ViewDoubleClickSendsOneRequestAndReplacesTheStack) {
    // The delay keeps the request open across both clicks; an instant answer could hide a missing
    // guard.
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "t"}}).after(100ms));
    QWidget window;
    window.resize(420, 720);
    auto *nav = new platform::Navigator(&window);
    nav->resize(window.size());
    auto *screen = new LoginScreen();
    nav->setHome(screen);
    window.show();
    screen->emailField()->setText(QStringLiteral(" a@b.c "));
    screen->passwordField()->setText(QStringLiteral("pw "));
    QPushButton *submit = screen->form()->submitButton();
    QTest::mouseClick(submit, Qt::LeftButton);
    QTest::mouseClick(submit, Qt::LeftButton);
    // This is checked before the test waits for anything, so the button must already have been
    // locked by the click itself and not by the answer.
    EXPECT_TRUE(screen->form()->isLoading());
    EXPECT_FALSE(submit->isEnabled());
    waitUntil([&] { return qobject_cast<DashboardScreen *>(nav->top()) != nullptr; });
    // A depth of 1 means that the dashboard replaced the sign-in page and does not lie on top of
    // it, so there is no page to go back to.
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(posts("passport/auth/login"), 1u);
    EXPECT_EQ(bodyOf("passport/auth/login")["password"], "pw ");
}

// The screen stands alone, without a Navigator. The 400 answer keeps the flow on this page, so no
// navigation is needed.
TEST_F(LoginTest, ViewPasswordActionKeySignsIn) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::json({{"message", "nope"}}, 400));
    LoginScreen screen;
    screen.emailField()->setText(QStringLiteral("a@b.c"));
    screen.passwordField()->setText(QStringLiteral("pw"));
    QTest::keyClick(screen.passwordField()->lineEdit(), Qt::Key_Return);
    // Waits until the answer has been handled as well as sent, because the button is enabled again
    // only when the attempt is over.
    waitUntil([&] { return posts("passport/auth/login") == 1u && !screen.state()->busy(); });
    EXPECT_TRUE(screen.form()->submitButton()->isEnabled());
}

TEST_F(LoginTest, ViewLinksOpenRegistrationAndResetOnTop) {
    QWidget window;
    auto *nav = new platform::Navigator(&window);
    auto *screen = new LoginScreen();
    nav->setHome(screen);
    screen->openRegister();
    EXPECT_EQ(nav->depth(), 2);
    // Comparing the exact class name also rejects a subclass, which a qobject_cast would accept.
    EXPECT_EQ(QString::fromLatin1(nav->top()->metaObject()->className()), QStringLiteral("RegisterScreen"));
    // Registration is removed first, so the reset page is opened from the sign-in page as a user
    // would do it.
    nav->pop();
    screen->openForgotPassword();
    EXPECT_EQ(QString::fromLatin1(nav->top()->metaObject()->className()), QStringLiteral("ForgotPasswordScreen"));
    EXPECT_EQ(screen->form()->titleLabel()->text(), translate(QStringLiteral("auth.login_title"), {configOr(QStringLiteral("title"), QString())}));
    // The sign-in page is the root of the stack, so it offers no back button.
    EXPECT_FALSE(screen->form()->showBack());
}

} // namespace
