// Renders the sign-in, registration and reset views offscreen in the light and dark
// themes. With QELM_SCREENS_DIR set the pictures are written there (docs/screens/ of
// the repository is made this way); otherwise to a temporary folder.
#include "auth_fixture.h"

#include "support/label_fit.h"
#include "support/render_support.h"
#include "components/ios_style_input.h"
#include "main.h"
#include "screens/auth/forgot_password.h"
#include "screens/auth/login.h"
#include "screens/auth/register.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

namespace {

class ScreensRender : public AuthTest {
protected:
    void TearDown() override {
        render::resetTheme();
        AuthTest::TearDown();
    }
    QString outDir() { return render::outDir(env.path() + QStringLiteral("/screens")); }
    void render(QWidget *view, const QString &name) {
        for (const bool dark : {false, true}) {
            render::applyTheme(dark);
            view->resize(440, 780);
            view->show();
            QApplication::processEvents();
            const QImage image = view->grab().toImage();
            ASSERT_FALSE(image.isNull());
            // The page colour of the theme fills the corners.
            EXPECT_EQ(image.pixelColor(2, image.height() / 2).rgb(), AppTheme::current().background.rgb()) << name.toStdString();
            const QString file = outDir() + QLatin1Char('/') + name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
            EXPECT_TRUE(image.save(file));
        }
    }
};

TEST_F(ScreensRender, SignIn) {
    LoginScreen screen;
    screen.emailField()->setText(QStringLiteral("alex@example.com"));
    screen.passwordField()->setText(QStringLiteral("password"));
    render(&screen, QStringLiteral("login"));
}

TEST_F(ScreensRender, Registration) {
    setSite({{"is_email_verify", 1}, {"is_invite_force", 0}, {"email_whitelist_suffix", {"example.com", "mail.org"}}});
    RegisterScreen screen;
    screen.emailField()->setText(QStringLiteral("alex"));
    screen.state()->startCooldown();
    render(&screen, QStringLiteral("register"));
}

TEST_F(ScreensRender, PasswordReset) {
    ForgotPasswordScreen screen;
    screen.emailField()->setText(QStringLiteral("alex@example.com"));
    render(&screen, QStringLiteral("reset"));
}

// The three pages in the window's fixed size, in each language, with the registration's
// every field (suffix picker, code, invitation) shown.
TEST_F(ScreensRender, EveryLabelFitsTheWindowInEveryLanguage) {
    setSite({{"is_email_verify", 1}, {"is_invite_force", 1}, {"email_whitelist_suffix", {"example.com", "mail.org"}}});
    render::applyTheme(false);
    auto check = [](QWidget &view, const QString &locale, const char *name) {
        view.resize(fit::kWindowWidth, fit::kWindowHeight);
        view.show();
        fit::settle(&view);
        EXPECT_TRUE(fit::fits(&view, locale + QLatin1Char(' ') + QLatin1String(name)));
    };
    fit::inEveryLanguage([&](const QString &locale) {
        LoginScreen login;
        check(login, locale, "sign-in");
        RegisterScreen registration;
        registration.state()->startCooldown();
        check(registration, locale, "registration");
        ForgotPasswordScreen reset;
        check(reset, locale, "reset");
    });
}

} // namespace
