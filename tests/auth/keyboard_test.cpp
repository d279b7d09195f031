// The sign-in, registration and reset pages from the keyboard alone: where the focus
// starts, where Tab goes, what Return and Escape do.
#include "auth_fixture.h"

#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "platform/navigation.h"
#include "screens/auth/forgot_password.h"
#include "screens/auth/login.h"
#include "screens/auth/register.h"
#include "screens/dash/dashboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <functional>

namespace {

// Drives the sign-in, registration and reset pages by sending keys to whichever widget has the
// focus. SetUp builds a real window with a Navigator whose home page is the sign-in screen, then
// waits until the window is active. The tests type and press through focused(), so a wrong focus
// move makes the next key land in the wrong widget. What went out is checked against the requests
// the fake panel recorded, and where the user ended up is read from nav.
class KeyboardTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        window.resize(420, 720);
        nav = new platform::Navigator(&window);
        nav->resize(window.size());
        login = new LoginScreen();
        nav->setHome(login);
        window.show();
        window.activateWindow();
        // Qt reports a focus widget only while a window of the application is active, so before
        // activation focused() would return null and the first key would fail its assertion.
        waitUntil([&] { return window.isActiveWindow(); });
    }

    static QWidget *focused() { return QApplication::focusWidget(); }
    // The target is looked up afresh for each key, so consecutive presses follow the focus as a
    // user's would. A failing ASSERT here leaves just this helper and not the calling test, which
    // then goes on with its own checks.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_NE(focused(), nullptr);
        QTest::keyClick(focused(), Qt::Key(key), modifiers);
    }
    static void type(const QString &text) {
        ASSERT_NE(focused(), nullptr);
        QTest::keyClicks(focused(), text);
    }

    QWidget window;
    platform::Navigator *nav = nullptr;
    LoginScreen *login = nullptr;
};

TEST_F(KeyboardTest, SignInFromTheKeyboardAlone) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "kb-token"}}));
    // The e-mail field has the focus as soon as the page is shown.
    EXPECT_EQ(focused(), login->emailField()->lineEdit());

    // Tab walks the form top to bottom, the password's eye included, and comes back
    // round; Shift+Tab walks back.
    const std::vector<QWidget *> order = {login->emailField()->lineEdit(), login->passwordField()->lineEdit(),
                                          login->passwordField()->eyeButton(), login->registerLink(), login->forgotLink(),
                                          login->form()->submitButton()};
    // The expected widget is order[i % 6]: the first press leads from index 0 to index 1, the
    // fifth reaches the submit button, and the sixth gives 6 % 6 = 0, the e-mail field again.
    for (size_t i = 1; i <= order.size(); ++i) {
        press(Qt::Key_Tab);
        EXPECT_EQ(focused(), order[i % order.size()]) << "after " << i << " Tab presses";
    }
    // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier. The focus is on the first
    // field here, so one step back has to wrap to the last entry.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), order.back());

    // Return in the e-mail field moves on; Return in the password field signs in.
    login->emailField()->lineEdit()->setFocus();
    type(QStringLiteral("user@example.com"));
    press(Qt::Key_Return);
    EXPECT_EQ(focused(), login->passwordField()->lineEdit());
    // Return in the first field must move the focus without submitting a half-filled form.
    EXPECT_EQ(posts("passport/auth/login"), 0u);
    type(QStringLiteral("secret"));
    press(Qt::Key_Return);
    // Signing in takes the sign-in page off the stack, so the checks after this wait use the
    // recorded requests and no longer touch login.
    waitUntil([&] { return qobject_cast<DashboardScreen *>(nav->top()) != nullptr; });
    EXPECT_EQ(posts("passport/auth/login"), 1u);
    EXPECT_EQ(bodyOf("passport/auth/login"), (nlohmann::json{{"email", "user@example.com"}, {"password", "secret"}}));
}

TEST_F(KeyboardTest, TheEyeShowsAndHidesThePasswordFromTheKeyboard) {
    IosStyleInput *password = login->passwordField();
    password->lineEdit()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), password->eyeButton());
    // Space activates the focused button. The second press works only if the first left the focus
    // on the eye, which is why the focus is checked again at the end.
    press(Qt::Key_Space);
    EXPECT_FALSE(password->obscured());
    press(Qt::Key_Space);
    EXPECT_TRUE(password->obscured());
    EXPECT_EQ(focused(), password->eyeButton());
}

TEST_F(KeyboardTest, AfterSendCodeTheFocusIsOnTheCodeField) {
    // The code row of the registration page depends on this switch, so it is set before a page is
    // opened.
    setSite({{"is_email_verify", 1}});
    panel.on("POST", "/api/v1/passport/comm/sendEmailVerify", Answer::data(true));
    const std::pair<const char *, std::function<void()>> pages[] = {
        {"register", [this] { login->openRegister(); }},
        {"reset", [this] { login->openForgotPassword(); }},
    };
    for (const auto &[prefix, open] : pages) {
        SCOPED_TRACE(prefix);
        open();
        QWidget *page = nav->top();
        // Both pages name their widgets by the same pattern, so one loop serves them: the prefix
        // "register" gives "registerCode" and "registerSendCode", and "reset" gives "resetCode"
        // and "resetSendCode".
        auto *code = page->findChild<IosStyleInput *>(QLatin1String(prefix) + QStringLiteral("Code"));
        auto *send = page->findChild<SpinnerButton *>(QLatin1String(prefix) + QStringLiteral("SendCode"));
        ASSERT_TRUE(code && send);
        type(QStringLiteral("user@example.com"));
        // The panel keeps counting across both pages, so the wait below compares with the count
        // before this press: 0 for the first page and 1 for the second.
        const size_t sent = posts("passport/comm/sendEmailVerify");
        // The number of fields before the button differs between the pages, so Tab is pressed
        // until the button is reached. Six presses are the limit, which keeps a broken tab order
        // from looping forever.
        for (int i = 0; i < 6 && focused() != send; ++i) press(Qt::Key_Tab);
        ASSERT_EQ(focused(), send);
        press(Qt::Key_Space);
        // Disabling a focused widget makes Qt pass the focus on. Waiting for the disabled button
        // as well as the request means the focus is checked after that move.
        waitUntil([&] { return posts("passport/comm/sendEmailVerify") == sent + 1 && !send->isEnabled(); });
        EXPECT_EQ(focused(), code->lineEdit());
        // The next round opens its page from the sign-in screen, so this page has to be gone
        // first.
        press(Qt::Key_Escape);
        ASSERT_EQ(nav->top(), login);
    }
}

TEST_F(KeyboardTest, ReturnOnTheFocusedSubmitButtonSubmits) {
    panel.on("POST", "/api/v1/passport/auth/login", Answer::json({{"message", "wrong password"}}, 400));
    login->emailField()->setText(QStringLiteral("user@example.com"));
    login->passwordField()->setText(QStringLiteral("pw"));
    login->form()->submitButton()->setFocus();
    press(Qt::Key_Return);
    // The count alone would already hold while the answer is on its way. Waiting for busy() to
    // drop too means the 400 has been handled before the page is checked.
    waitUntil([&] { return posts("passport/auth/login") == 1u && !login->state()->busy(); });
    EXPECT_EQ(nav->top(), login);
}

TEST_F(KeyboardTest, EscapeGoesBackFromRegistrationAndResetOnly) {
    struct Case {
        const char *page;
        std::function<void()> open;
        std::function<QLineEdit *(QWidget *)> firstField;
    };
    const Case cases[] = {
        {"registration", [this] { login->openRegister(); },
         [](QWidget *page) { return qobject_cast<RegisterScreen *>(page)->findChild<IosStyleInput *>(QStringLiteral("registerEmail"))->lineEdit(); }},
        {"reset", [this] { login->openForgotPassword(); },
         [](QWidget *page) { return qobject_cast<ForgotPasswordScreen *>(page)->findChild<IosStyleInput *>(QStringLiteral("resetEmail"))->lineEdit(); }},
    };
    for (const Case &c : cases) {
        c.open();
        // This is an ASSERT because firstField casts the top page and uses the result at once; if
        // the page had not opened, the cast would give null.
        ASSERT_EQ(nav->depth(), 2) << c.page;
        EXPECT_EQ(focused(), c.firstField(nav->top())) << c.page;
        type(QStringLiteral("typed"));
        press(Qt::Key_Escape);
        EXPECT_EQ(nav->depth(), 1) << c.page;
        EXPECT_EQ(nav->top(), login) << c.page;
        // Back on the sign-in page, the focus is on it again.
        EXPECT_TRUE(focused() && login->isAncestorOf(focused())) << c.page;
    }
    // The sign-in page has nowhere to go back to.
    press(Qt::Key_Escape);
    EXPECT_EQ(nav->top(), login);
}

} // namespace
