// Registration and password reset against the fake panel: the site's switches, the
// checks before sending, automatic sign-in, the code and its cool-down.
#include "auth_fixture.h"

#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "platform/credential_store.h"
#include "platform/navigation.h"
#include "screens/auth/forgot_password.h"
#include "screens/auth/login.h"
#include "screens/auth/register.h"
#include "screens/dash/dashboard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Tests registration and password reset, first on the state objects and then through the screens.
// For registration, make() stores the site configuration before it builds the state, fill() sets
// the public fields, and handleRegister() checks them, sends the registration and then signs in by
// itself. Reset uses its own fixture further down, but shares CodeSenderState with registration
// for the verification code, its cool-down and the request to close the page. The fixtures
// register successful answers, and a test that needs another outcome registers its own for the
// same path.
class RegisterTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        panel.on("POST", "/api/v1/passport/auth/register", Answer::data(true));
        panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "new-token"}}));
        panel.on("POST", "/api/v1/passport/comm/sendEmailVerify", Answer::data(true));
    }
    // The configuration goes in first because the state logs it on creation. The caller owns the
    // state, while the toast log and both counters stay in the fixture and add up across states.
    std::unique_ptr<RegisterScreenState> make(const nlohmann::json &site) {
        setSite(site);
        auto s = std::make_unique<RegisterScreenState>();
        toasts.watch(s.get());
        QObject::connect(s.get(), &RegisterScreenState::signedIn, s.get(), [this] { ++signedIn; });
        QObject::connect(s.get(), &CodeSenderState::closeRequested, s.get(), [this] { ++closed; });
        return s;
    }
    // A confirmation that is left out is null and copies the password, so most tests need to give
    // the password once. A mismatch is made by passing a confirmation that is not null.
    static void fill(RegisterScreenState &s, QString email, QString password, QString confirmation = {},
                     QString code = {}, QString invite = {}) {
        s.email = std::move(email);
        s.password = password;
        s.confirmation = confirmation.isNull() ? password : confirmation;
        s.code = std::move(code);
        s.invite = std::move(invite);
    }

    ToastLog toasts;
    int signedIn = 0;
    int closed = 0;
};

TEST_F(RegisterTest, VerificationAndInvitationOnRequireAndSendBoth) {
    auto s = make({{"is_email_verify", 1}, {"is_invite_force", 1}});
    struct Case {
        QString code, invite, toastKey;
    };
    // Each case leaves one required field blank and fills the other, so the toast shows which
    // check fired. Two blanks count as missing, because the values are trimmed before the check.
    const Case missing[] = {
        {QStringLiteral("  "), QStringLiteral("INV"), QStringLiteral("auth.code_hint")},
        {QStringLiteral("1234"), QStringLiteral("  "), QStringLiteral("auth.invite_code_required")},
    };
    for (const Case &c : missing) {
        toasts = {};
        fill(*s, QStringLiteral("new@example.com"), QStringLiteral("pw"), {}, c.code, c.invite);
        runTask(s->handleRegister());
        EXPECT_TRUE(toasts.has(ToastKind::error, translate(c.toastKey))) << c.toastKey.toStdString();
    }
    // Rejected attempts must not reach the panel; it also means that the body read further down
    // comes from the complete form.
    EXPECT_EQ(posts("passport/auth/register"), 0u);

    // The address, the code and the invitation lose their outer blanks, but the password keeps
    // them: " 1234 " is sent as "1234" and " pw " stays " pw ".
    fill(*s, QStringLiteral(" new@example.com "), QStringLiteral(" pw "), {}, QStringLiteral(" 1234 "),
         QStringLiteral(" INV "));
    runTask(s->handleRegister());
    EXPECT_EQ(bodyOf("passport/auth/register"), (nlohmann::json{{"email", "new@example.com"},
                                                                 {"password", " pw "},
                                                                 {"email_code", "1234"},
                                                                 {"invite_code", "INV"}}));
    // The automatic sign-in must use the same trimmed address and untouched password, or the new
    // account would be refused.
    EXPECT_EQ(bodyOf("passport/auth/login"), (nlohmann::json{{"email", "new@example.com"}, {"password", " pw "}}));
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(runTask(platform::CredentialStore::instance().read(QStringLiteral("auth_token"))),
              QStringLiteral("new-token"));
}

TEST_F(RegisterTest, VerificationAndInvitationOffLeaveThemOut) {
    // Not the number 1: off.
    for (const nlohmann::json &flag : {nlohmann::json(0), nlohmann::json("1"), nlohmann::json(true), nlohmann::json()}) {
        // Requests of the previous round would otherwise still be recorded, and the body check
        // could read the wrong one.
        panel.clearRequests();
        auto s = make({{"is_email_verify", flag}, {"is_invite_force", flag}});
        // The comparison is with the number 1. The text "1", the boolean true, 0 and null all
        // leave the switch off, so a panel that sends another type does not make the field
        // required.
        EXPECT_FALSE(RegisterScreenState::isEmailVerify()) << flag.dump();
        EXPECT_FALSE(RegisterScreenState::isInviteForced()) << flag.dump();
        // A code typed earlier is not sent; an empty invitation is left out.
        fill(*s, QStringLiteral("a@b.c"), QStringLiteral("pw"), {}, QStringLiteral("999"), QString());
        runTask(s->handleRegister());
        EXPECT_EQ(bodyOf("passport/auth/register"), (nlohmann::json{{"email", "a@b.c"}, {"password", "pw"}}))
            << flag.dump();
    }
    // An invitation typed while it is optional is still sent.
    panel.clearRequests();
    // An empty configuration leaves both switches off, which makes the invitation optional.
    auto s = make(nlohmann::json::object());
    fill(*s, QStringLiteral("a@b.c"), QStringLiteral("pw"), {}, {}, QStringLiteral(" FRIEND "));
    runTask(s->handleRegister());
    EXPECT_EQ(bodyOf("passport/auth/register")["invite_code"], "FRIEND");
}

// The checks run in a fixed order and stop at the first failure: missing fields come first, then
// the comparison of the two passwords. Each case must therefore give exactly one toast.
TEST_F(RegisterTest, ChecksInOrderBeforeSending) {
    auto s = make(nlohmann::json::object());
    struct Case {
        QString email, password, confirmation, key;
    };
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("pw"), QStringLiteral("pw"), QStringLiteral("auth.fill_all_fields")},
        {QStringLiteral("a@b.c"), QString(), QString(), QStringLiteral("auth.fill_all_fields")},
        // Passwords are not trimmed: a trailing blank makes a mismatch.
        {QStringLiteral("a@b.c"), QStringLiteral("secret "), QStringLiteral("secret"),
         QStringLiteral("auth.password_mismatch")},
    };
    for (const Case &c : cases) {
        toasts = {};
        // fill() replaces a null confirmation with the password, so null is turned into a non-null
        // empty string here and the state gets what the table says.
        fill(*s, c.email, c.password, c.confirmation.isNull() ? QStringLiteral("") : c.confirmation);
        runTask(s->handleRegister());
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_TRUE(toasts.has(ToastKind::error, translate(c.key))) << c.key.toStdString();
    }
    EXPECT_EQ(panel.count(), 0u);
}

TEST_F(RegisterTest, SuffixListBuildsTheAddress) {
    auto s = make({{"email_whitelist_suffix", {"example.com", "mail.org"}}});
    EXPECT_EQ(RegisterScreenState::emailSuffixes(), (QStringList{QStringLiteral("example.com"), QStringLiteral("mail.org")}));
    fill(*s, QStringLiteral("  bob "), QStringLiteral("pw"));
    EXPECT_EQ(s->buildEmail(), QStringLiteral("bob@example.com"));
    runTask(s->handleRegister());
    EXPECT_EQ(bodyOf("passport/auth/register")["email"], "bob@example.com");
    // The sign-in has to use the built address as well, since "bob" alone is not the name of the
    // account.
    EXPECT_EQ(bodyOf("passport/auth/login")["email"], "bob@example.com");

    s->chooseSuffix(QStringLiteral("mail.org"));
    EXPECT_EQ(s->buildEmail(), QStringLiteral("bob@mail.org"));

    // Only a list with entries counts. An empty list, a number and a single string each mean that
    // the site does not limit the addresses.
    for (const nlohmann::json &value : {nlohmann::json::array(), nlohmann::json(0), nlohmann::json("example.com")}) {
        setSite({{"email_whitelist_suffix", value}});
        EXPECT_TRUE(RegisterScreenState::emailSuffixes().isEmpty()) << value.dump();
    }
    // "mail.org" is still the chosen suffix at this point, but without a list it is not applied
    // and the typed text is the whole address.
    remoteConfig().erase("email_whitelist_suffix");
    EXPECT_EQ(s->buildEmail(), QStringLiteral("bob"));
}

TEST_F(RegisterTest, LogsTheSiteConfigurationWhenCreated) {
    auto s = make({{"is_email_verify", 1}, {"app_description", "x"}});
    // The JSON library sorts object keys, so "app_description" comes first in the log although the
    // test gives it second.
    EXPECT_EQ(logLines(QStringLiteral("\\{\"app_description\":\"x\",\"is_email_verify\":1\\}")).size(), 1);
}

TEST_F(RegisterTest, AutoSignInWithoutTokenGoesBackToSignIn) {
    // Replaces the answer from SetUp, so that the registration succeeds but the following sign-in
    // brings no usable token.
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"token", ""}}));
    auto s = make(nlohmann::json::object());
    fill(*s, QStringLiteral("a@b.c"), QStringLiteral("pw"));
    runTask(s->handleRegister());
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("auth.register_success")));
    // The account exists by now, so the user sees the success message and returns to the sign-in
    // page to enter the password there.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(signedIn, 0);
    // An answer without a token is not an exception, so unlike a failed request it leaves no log
    // line.
    EXPECT_TRUE(logLines(QStringLiteral("auto-login")).isEmpty());
}

// A failed automatic sign-in must not look like a failed registration. The user still gets the
// success toast and the way back to sign-in, and the cause goes to the log without the password.
TEST_F(RegisterTest, AutoSignInFailureIsLoggedAndGoesBackToSignIn) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::json({{"message", "later"}}, 500));
    auto s = make(nlohmann::json::object());
    fill(*s, QStringLiteral("a@b.c"), QStringLiteral("pw-secret"));
    runTask(s->handleRegister());
    EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] auto-login after register failed: HttpFailure \\[badResponse\\]")).size(), 1);
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("auth.register_success")));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(allLog().contains(QStringLiteral("pw-secret")));
}

TEST_F(RegisterTest, RegisterFailureShowsThePanelMessage) {
    panel.on("POST", "/api/v1/passport/auth/register",
             Answer::json({{"message", "Invalid"}, {"errors", {{"email", {"This email is already in use"}}}}}, 422));
    auto s = make(nlohmann::json::object());
    fill(*s, QStringLiteral("a@b.c"), QStringLiteral("pw-secret"));
    runTask(s->handleRegister());
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("This email is already in use")));
    // The flag has to drop after a failure, or the second attempt below would be ignored.
    EXPECT_FALSE(s->busy());
    EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] register failed: ")).size(), 1);
    EXPECT_FALSE(allLog().contains(QStringLiteral("pw-secret")));
    // With no account created, the automatic sign-in must not be tried.
    EXPECT_EQ(posts("passport/auth/login"), 0u);

    // Without a message of the panel: the screen's own text.
    panel.on("POST", "/api/v1/passport/auth/register", Answer::text("<html>oops</html>", 400, "text/html"));
    toasts = {};
    // The fields still hold the first attempt's values, so the same state can simply be run again.
    // The HTML answer holds no message of the panel and its text must not reach the user.
    runTask(s->handleRegister());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("auth.register_retry")));
}

TEST_F(RegisterTest, SecondRegistrationWhileOneRunsSendsNothing) {
    panel.on("POST", "/api/v1/passport/auth/register", Answer::data(true).after(100ms));
    auto s = make(nlohmann::json::object());
    fill(*s, QStringLiteral("a@b.c"), QStringLiteral("pw"));
    auto first = s->handleRegister();
    // This call is made and finished while the first registration waits for its delayed answer, so
    // it must return on the busy flag without sending.
    runTask(s->handleRegister());
    runTask(std::move(first));
    EXPECT_EQ(posts("passport/auth/register"), 1u);
    // The first attempt must still end normally; the ignored call neither cancels it nor reports a
    // second sign-in.
    EXPECT_EQ(signedIn, 1);
}

TEST_F(RegisterTest, SendCodeNeedsAnAddressAndUsesTheBuiltOne) {
    auto s = make({{"is_email_verify", 1}, {"email_whitelist_suffix", {"example.com"}}});
    s->email = QStringLiteral("   ");
    runTask(s->sendCode());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("auth.email_first")));
    // The address is checked before the request. A suffix list is set here, so a blank name must
    // also not turn into an address made of the suffix alone.
    EXPECT_EQ(panel.count(), 0u);

    s->email = QStringLiteral(" bob ");
    runTask(s->sendCode());
    // The code has to go to the address that will be registered, so the suffix is added here in
    // the same way.
    EXPECT_EQ(bodyOf("passport/comm/sendEmailVerify"), (nlohmann::json{{"email", "bob@example.com"}}));
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("auth.code_sent")));
    // The cool-down begins as soon as the request has succeeded, and the button's label shows the
    // seconds left.
    EXPECT_EQ(s->cooldown(), 60);
    EXPECT_EQ(s->sendCodeLabel(), QStringLiteral("60s"));
    EXPECT_FALSE(s->canSendCode());
    // During the cool-down a tap sends nothing.
    runTask(s->sendCode());
    EXPECT_EQ(posts("passport/comm/sendEmailVerify"), 1u);
}

TEST_F(RegisterTest, SendCodeIsIgnoredWhileItsRequestRuns) {
    panel.on("POST", "/api/v1/passport/comm/sendEmailVerify", Answer::data(true).after(100ms));
    auto s = make({{"is_email_verify", 1}});
    s->email = QStringLiteral("a@b.c");
    auto first = s->sendCode();
    // The flag is already set when sendCode() returns its unfinished task, which leaves no gap in
    // which a second tap could get through.
    EXPECT_TRUE(s->sendingCode());
    EXPECT_FALSE(s->canSendCode());
    // The cool-down has not started yet, so it is the sending flag that stops this call.
    runTask(s->sendCode());
    runTask(std::move(first));
    EXPECT_EQ(posts("passport/comm/sendEmailVerify"), 1u);
    EXPECT_FALSE(s->sendingCode());
}

TEST_F(RegisterTest, FailedCodeRequestLeavesTheButtonReady) {
    panel.on("POST", "/api/v1/passport/comm/sendEmailVerify", Answer::json({{"message", "Too many requests"}}, 429));
    auto s = make({{"is_email_verify", 1}});
    s->email = QStringLiteral("a@b.c");
    runTask(s->sendCode());
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("Too many requests")));
    EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] send verification code failed: ")).size(), 1);
    // The cool-down starts only after a success, so a failed request lets the user try again at
    // once.
    EXPECT_EQ(s->cooldown(), 0);
    EXPECT_TRUE(s->canSendCode());
    EXPECT_EQ(s->sendCodeLabel(), tr("auth.send_code"));
}

TEST_F(RegisterTest, CooldownCountsDownEverySecondToSendAgain) {
    auto s = make(nlohmann::json::object());
    QStringList labels;
    // The changed signal may come without a new label, so repeated labels are skipped and the list
    // holds each step once.
    QObject::connect(s.get(), &CodeSenderState::changed, s.get(), [&] {
        if (labels.isEmpty() || labels.back() != s->sendCodeLabel()) labels << s->sendCodeLabel();
    });
    const auto tick = platform::durations::codeCooldownTick();
    s->startCooldown();
    // Stopping one millisecond short of the tick shows that the label does not change early; the
    // next millisecond completes the tick.
    clock.advance(tick - 1ms);
    EXPECT_EQ(s->sendCodeLabel(), QStringLiteral("60s"));
    clock.advance(1ms);
    EXPECT_EQ(s->sendCodeLabel(), QStringLiteral("59s"));
    // From 59, another 58 ticks leave 59 - 58 = 1.
    clock.advance(tick * 58);
    EXPECT_EQ(s->sendCodeLabel(), QStringLiteral("1s"));
    EXPECT_TRUE(s->cooldownRunning());
    clock.advance(tick);
    EXPECT_FALSE(s->cooldownRunning());
    // The count runs from 60 down to 1, which gives 60 labels, and the normal button text makes
    // 61. Index i holds 60 - i seconds, so index 59 is "1s" and index 60 is the button text. The
    // size is asserted first because the labels are read by index.
    ASSERT_EQ(labels.size(), 61);
    EXPECT_EQ(labels.front(), QStringLiteral("60s"));
    EXPECT_EQ(labels[1], QStringLiteral("59s"));
    EXPECT_EQ(labels[59], QStringLiteral("1s"));
    EXPECT_EQ(labels.back(), tr("auth.send_code"));
    EXPECT_TRUE(s->canSendCode());

    // A second start begins again at 60 with one timer.
    s->startCooldown();
    s->startCooldown();
    // Starting again while a countdown is running resets it instead of adding to it or being
    // ignored.
    EXPECT_EQ(s->cooldown(), 60);
}

TEST_F(RegisterTest, ViewFollowsTheSiteSwitches) {
    setSite({{"is_email_verify", 1}, {"is_invite_force", 1}, {"email_whitelist_suffix", {"example.com", "mail.org"}}});
    RegisterScreen screen;
    screen.resize(420, 800);
    screen.show();
    EXPECT_FALSE(screen.codeRow()->isHidden());
    EXPECT_FALSE(screen.suffixButton()->isHidden());
    // The "@" is added by the view; the list in the configuration holds bare domain names.
    EXPECT_EQ(screen.suffixLabel()->text(), QStringLiteral("@example.com"));
    // With a suffix list the user types only the part before the "@", so the hint asks for a name
    // instead of a full address.
    EXPECT_EQ(screen.emailField()->hint(), tr("auth.username_hint"));
    EXPECT_EQ(screen.inviteField()->hint(), tr("auth.invite_code_required"));
    EXPECT_TRUE(screen.form()->showBack());

    // The suffix is set on the state and not through the button, which shows that the view follows
    // the state's changes.
    screen.state()->chooseSuffix(QStringLiteral("mail.org"));
    EXPECT_EQ(screen.suffixLabel()->text(), QStringLiteral("@mail.org"));

    screen.state()->startCooldown();
    EXPECT_EQ(screen.sendButton()->text(), QStringLiteral("60s"));
    EXPECT_FALSE(screen.sendButton()->isEnabled());

    // Changing the configuration does not reach an open page by itself in this test, so refresh()
    // is called to have the switches read again.
    setSite(nlohmann::json::object());
    screen.refresh();
    EXPECT_TRUE(screen.codeRow()->isHidden());
    EXPECT_TRUE(screen.suffixButton()->isHidden());
    EXPECT_EQ(screen.emailField()->hint(), tr("auth.email_hint"));
    EXPECT_EQ(screen.inviteField()->hint(), tr("auth.invite_code"));
}

TEST_F(RegisterTest, ViewSuffixPickerChoosesARow) {
    setSite({{"email_whitelist_suffix", {"example.com", "mail.org"}}});
    QWidget window;
    window.resize(420, 800);
    auto *screen = new RegisterScreen(&window);
    screen->resize(window.size());
    window.show();
    screen->openSuffixPicker();
    Pressable *row = nullptr;
    // Each row is named "suffix:" followed by its domain. The lambda assigns the pointer as it
    // searches, so the wait ends with the row ready to be clicked.
    waitUntil([&] { return (row = window.findChild<Pressable *>(QStringLiteral("suffix:mail.org"))) != nullptr; });
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(screen->state()->chosenSuffix(), QStringLiteral("mail.org"));
    EXPECT_EQ(screen->suffixLabel()->text(), QStringLiteral("@mail.org"));
    auto *sheet = window.findChild<platform::Sheet *>();
    // A sheet may be deleted some time after it closes, so both a missing sheet and a finished one
    // count as closed.
    EXPECT_TRUE(!sheet || sheet->isFinished());
}

TEST_F(RegisterTest, ViewRegistrationSignsInAndRemovesEveryPage) {
    setSite(nlohmann::json::object());
    QWidget window;
    auto *nav = new platform::Navigator(&window);
    auto *login = new LoginScreen();
    nav->setHome(login);
    login->openRegister();
    auto *screen = qobject_cast<RegisterScreen *>(nav->top());
    ASSERT_NE(screen, nullptr);
    screen->emailField()->setText(QStringLiteral("a@b.c"));
    screen->passwordField()->setText(QStringLiteral("pw"));
    screen->confirmField()->setText(QStringLiteral("pw"));
    // The invitation is the last field, so Return in it submits the form. It is left empty, which
    // is allowed because this site does not require one.
    QTest::keyClick(screen->inviteField()->lineEdit(), Qt::Key_Return);
    waitUntil([&] { return qobject_cast<DashboardScreen *>(nav->top()) != nullptr; });
    // Registration was opened above the sign-in page, so a depth of 1 shows that both pages were
    // removed and not only the upper one.
    EXPECT_EQ(nav->depth(), 1);
}

// ---------------------------------------------------------------------------
// Password reset

class ResetTest : public AuthTest {
protected:
    // The state is built here and not by a helper, since these tests need no special site
    // configuration. Both requests succeed unless a test registers another answer.
    void SetUp() override {
        AuthTest::SetUp();
        panel.on("POST", "/api/v1/passport/auth/forget", Answer::data(true));
        panel.on("POST", "/api/v1/passport/comm/sendEmailVerify", Answer::data(true));
        state = std::make_unique<ForgotPasswordScreenState>();
        toasts.watch(state.get());
        // A successful reset does not sign in; it asks to be closed, so this counter stands for
        // the way back to the sign-in page.
        QObject::connect(state.get(), &CodeSenderState::closeRequested, state.get(), [this] { ++closed; });
    }
    std::unique_ptr<ForgotPasswordScreenState> state;
    ToastLog toasts;
    int closed = 0;
};

TEST_F(ResetTest, ChecksFieldsThenSendsTrimmedAddressAndCodeWithThePasswordAsTyped) {
    struct Case {
        QString email, code, password, confirmation, key;
    };
    // The first three cases each leave one required value blank, and blanks alone count as missing
    // for the address and the code. In the last, "p " and "p" differ because passwords are
    // compared untrimmed.
    const Case cases[] = {
        {QStringLiteral(" "), QStringLiteral("1"), QStringLiteral("p"), QStringLiteral("p"), QStringLiteral("auth.fill_all_fields")},
        {QStringLiteral("a@b.c"), QStringLiteral("  "), QStringLiteral("p"), QStringLiteral("p"), QStringLiteral("auth.fill_all_fields")},
        {QStringLiteral("a@b.c"), QStringLiteral("1"), QString(), QString(), QStringLiteral("auth.fill_all_fields")},
        {QStringLiteral("a@b.c"), QStringLiteral("1"), QStringLiteral("p "), QStringLiteral("p"), QStringLiteral("auth.password_mismatch")},
    };
    for (const Case &c : cases) {
        toasts = {};
        state->email = c.email;
        state->code = c.code;
        state->password = c.password;
        state->confirmation = c.confirmation;
        // One state serves all the cases, so a rejected attempt must leave it ready for the next.
        runTask(state->handleReset());
        EXPECT_TRUE(toasts.has(ToastKind::error, translate(c.key))) << c.key.toStdString();
    }
    // Each rejected case has to stop before the network, which leaves the request below as the
    // first one the panel sees.
    EXPECT_EQ(panel.count(), 0u);

    toasts = {};
    state->email = QStringLiteral("  a@b.c ");
    state->code = QStringLiteral(" 4321 ");
    state->password = QStringLiteral(" new pass ");
    state->confirmation = QStringLiteral(" new pass ");
    runTask(state->handleReset());
    EXPECT_EQ(bodyOf("passport/auth/forget"),
              (nlohmann::json{{"email", "a@b.c"}, {"password", " new pass "}, {"email_code", "4321"}}));
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("auth.password_reset_ok")));
    EXPECT_EQ(closed, 1);
    // The flag stays set after a success because the page is about to close, which keeps a late
    // second press from sending the reset again.
    EXPECT_TRUE(state->busy());
}

TEST_F(ResetTest, FailureShowsThePanelMessageAndKeepsTheScreen) {
    panel.on("POST", "/api/v1/passport/auth/forget", Answer::json({{"message", "Wrong code"}}, 400));
    state->email = QStringLiteral("a@b.c");
    state->code = QStringLiteral("1");
    state->password = QStringLiteral("pw-secret");
    state->confirmation = QStringLiteral("pw-secret");
    runTask(state->handleReset());
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("Wrong code")));
    EXPECT_EQ(logLines(QStringLiteral("\\[Auth\\] reset password failed: ")).size(), 1);
    EXPECT_FALSE(allLog().contains(QStringLiteral("pw-secret")));
    EXPECT_FALSE(state->busy());
    // The page stays open after a failure, so the user can correct the code without typing the
    // rest again.
    EXPECT_EQ(closed, 0);

    // The panel now drops the connection without an answer. There is no message to show, so the
    // test asks for one error toast and leaves its wording open.
    panel.on("POST", "/api/v1/passport/auth/forget", Answer::closed());
    toasts = {};
    runTask(state->handleReset());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.items[0].first, ToastKind::error);
}

TEST_F(ResetTest, SendCodeUsesTheTrimmedAddress) {
    state->email = QStringLiteral("  a@b.c  ");
    runTask(state->sendCode());
    // The reset page has no suffix choice, so the typed address is used as it is, apart from the
    // outer blanks.
    EXPECT_EQ(bodyOf("passport/comm/sendEmailVerify"), (nlohmann::json{{"email", "a@b.c"}}));
    EXPECT_EQ(state->cooldown(), 60);
}

TEST_F(ResetTest, ViewResetGoesBackToSignIn) {
    QWidget window;
    auto *nav = new platform::Navigator(&window);
    auto *login = new LoginScreen();
    nav->setHome(login);
    login->openForgotPassword();
    auto *screen = qobject_cast<ForgotPasswordScreen *>(nav->top());
    ASSERT_NE(screen, nullptr);
    screen->emailField()->setText(QStringLiteral("a@b.c"));
    screen->codeField()->setText(QStringLiteral("1"));
    screen->passwordField()->setText(QStringLiteral("pw"));
    screen->confirmField()->setText(QStringLiteral("pw"));
    QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
    // The second click falls into the running request or the cool-down, and both must ignore it;
    // the count below proves it.
    QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
    // The cool-down is set only after a successful answer, so reaching 60 shows that the code
    // request is complete.
    waitUntil([&] { return screen->state()->cooldown() == 60; });
    EXPECT_EQ(posts("passport/comm/sendEmailVerify"), 1u);
    EXPECT_FALSE(screen->sendButton()->isEnabled());
    // The cool-down locks only the button for the code. The reset itself can be submitted while it
    // runs.
    QTest::mouseClick(screen->form()->submitButton(), Qt::LeftButton);
    // The comparison is with the original page object, so the reset page must have been taken off
    // the stack and not covered by a new sign-in page.
    waitUntil([&] { return nav->top() == login; });
    EXPECT_EQ(nav->depth(), 1);
}

} // namespace
