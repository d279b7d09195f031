/*
 * Signs a user in with address and password: LoginScreen collects the input and shows the results,
 * LoginScreenState does the work. Typed text flows into the state through textChanged, and
 * submit() starts handleLogin() as a coroutine. The state answers with signals: changed for the
 * busy display, toastRequested for messages, and signedIn, upon which the view puts a dashboard in
 * place of the navigation stack. Since the screen can be destroyed during a network wait, the
 * coroutine checks a QPointer before it touches the state again.
 */
#include "screens/auth/login.h"

#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/pressable.h"
#include "config.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/auth/auth_widgets.h"
#include "screens/auth/forgot_password.h"
#include "screens/auth/register.h"
#include "screens/dash/dashboard.h"
#include "services/app_logger.h"
#include "services/panel/auth_service.h"
#include "services/request.h"

#include <QLabel>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// State

LoginScreenState::LoginScreenState(QObject *parent) : QObject(parent) {}

void LoginScreenState::setBusy(bool busy) {
    m_busy = busy;
    emit changed();
}

// The busy flag keeps a second sign-in from starting. It is set only after the input checks, so an
// empty field leaves the form usable; the failure paths below clear it before their toast.
QCoro::Task<void> LoginScreenState::handleLogin() {
    if (m_busy) co_return;
    // Both values are copied into the coroutine before the first wait, so typing during the
    // request does not alter it and the copies outlive the screen.
    const QString email = m_email.trimmed();
    // The password goes out exactly as typed.
    const QString password = m_password;
    if (email.isEmpty() || password.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("auth.enter_email_password")));
        co_return;
    }
    QPointer<LoginScreenState> self(this);
    setBusy(true);
    appLogger().info(QStringLiteral("[Auth] attempting login, account: ") + logformat::maskedEmail(email));

    // Without an API base, or while the session is offline, a base is looked up first. An empty
    // result ends the attempt before the credentials are sent.
    if (!PanelSession::instance().apiBase() || PanelSession::instance().offline()) {
        const std::optional<QString> base = co_await initApi();
        if (!self) co_return;
        if (!base) {
            setBusy(false);
            emit toastRequested(ToastKind::error, translate(QStringLiteral("app.server_unreachable")));
            co_return;
        }
    }

    std::exception_ptr failure;
    try {
        // The screen is not checked between these two waits because they use local copies only: a
        // token that arrives after the screen has gone is still saved.
        auto request = AuthService::signIn(email, password);
        const QString token = co_await std::move(request);
        co_await saveAuthToken(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Logged before the check for a destroyed screen, so the failure is recorded even when
        // there is no view left to show the toast.
        appLogger().error(QStringLiteral("[Auth] login failed: ") + platform::describeException(failure, {password}));
        if (!self) co_return;
        setBusy(false);
        emit toastRequested(ToastKind::error,
                            extractErrorMessage(failure, translate(QStringLiteral("auth.login_check_credentials"))));
        co_return;
    }
    if (!self) co_return;
    // The busy flag stays set: the screen leaves the stack.
    emit signedIn();
}

// ---------------------------------------------------------------------------
// View

LoginScreen::LoginScreen(QWidget *parent) : QWidget(parent), m_state(new LoginScreenState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new AuthFormLayout(false, this);
    layout->addWidget(m_form);

    m_email = new IosStyleInput(QString(), false, TextInputAction::next, KeyboardType::emailAddress, m_form);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    m_password = new IosStyleInput(QString(), true, TextInputAction::done, KeyboardType::visiblePassword, m_form);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_form->addChild(m_email);
    m_form->addChild(m_password);
    m_form->addSpacing(6);

    auto *registerRow = new LinkRow(icons::Icon::personAdd);
    m_registerText = registerRow->label();
    m_registerLink = new Pressable(registerRow, [this] { openRegister(); });
    auto *forgotRow = new LinkRow(icons::Icon::info);
    m_forgotText = forgotRow->label();
    m_forgotLink = new Pressable(forgotRow, [this] { openForgotPassword(); });
    // Maximum caps each link at its size hint, so the layout does not stretch its clickable area
    // across the form.
    for (Pressable *link : {m_registerLink, m_forgotLink}) {
        link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        m_form->addChild(link);
    }

    connect(m_email, &IosStyleInput::textChanged, m_state, &LoginScreenState::setEmail);
    connect(m_password, &IosStyleInput::textChanged, m_state, &LoginScreenState::setPassword);
    // Finishing the password field and pressing the form's button take the same path.
    m_password->setOnSubmitted([this](const QString &) { submit(); });
    m_form->setOnSubmit([this] { submit(); });

    connect(m_state, &LoginScreenState::changed, this, &LoginScreen::refresh);
    connect(m_state, &LoginScreenState::toastRequested, this,
            [this](ToastKind kind, const QString &text) { showToast(this, kind, text); });
    connect(m_state, &LoginScreenState::signedIn, this, [this] {
        // The dashboard is created without a parent, so it must be deleted here when there is no
        // navigator to take it.
        auto *dashboard = new DashboardScreen();
        if (auto *nav = platform::Navigator::of(this)) nav->pushAndRemoveAll(dashboard);
        else delete dashboard;
    });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &LoginScreen::retranslate);
    // The inputs were built with empty hints; this call fills them in, so it has to follow the
    // creation of the form, the inputs and both link labels.
    retranslate();
    refresh();
}

void LoginScreen::retranslate() {
    m_form->setTitle(translate(QStringLiteral("auth.login_title"), {configOr(QStringLiteral("title"), QString())}));
    m_form->setSubtitle(translate(QStringLiteral("auth.login_subtitle")));
    m_form->setSubmitLabel(translate(QStringLiteral("auth.login_button")));
    m_email->setHint(translate(QStringLiteral("auth.email_hint")));
    m_password->setHint(translate(QStringLiteral("auth.password_hint")));
    m_registerText->setText(translate(QStringLiteral("auth.no_account_question")));
    m_forgotText->setText(translate(QStringLiteral("auth.forgot_password_question")));
}

void LoginScreen::refresh() { m_form->setLoading(m_state->busy()); }

void LoginScreen::submit() { platform::spawn(m_state->handleLogin(), QStringLiteral("sign-in")); }

void LoginScreen::openRegister() {
    if (auto *nav = platform::Navigator::of(this)) nav->push(new RegisterScreen());
}

void LoginScreen::openForgotPassword() {
    if (auto *nav = platform::Navigator::of(this)) nav->push(new ForgotPasswordScreen());
}
