#include "screens/auth/forgot_password.h"

#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/auth/auth_session.h"
#include "screens/auth/auth_widgets.h"
#include "services/app_logger.h"
#include "services/request.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// State

ForgotPasswordScreenState::ForgotPasswordScreenState(QObject *parent) : CodeSenderState(parent) {}

void ForgotPasswordScreenState::setBusy(bool busy) {
    m_busy = busy;
    emit changed();
}

QCoro::Task<void> ForgotPasswordScreenState::handleReset() {
    if (m_busy) co_return;
    const QString address = email.trimmed();
    const QString emailCode = code.trimmed();
    const QString pass = password;
    const QString confirm = confirmation;
    if (address.isEmpty() || emailCode.isEmpty() || pass.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("auth.fill_all_fields")));
        co_return;
    }
    if (pass != confirm) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("auth.password_mismatch")));
        co_return;
    }

    nlohmann::json body = nlohmann::json::object();
    body["email"] = address.toStdString();
    body["password"] = pass.toStdString();
    body["email_code"] = emailCode.toStdString();

    QPointer<ForgotPasswordScreenState> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        const QString path = QStringLiteral("passport/auth/forget");
        co_await apiClient().post(path, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().error(QStringLiteral("[Auth] reset password failed: ") + auth::describeFailure(failure, {pass}));
        if (!self) co_return;
        setBusy(false);
        emit toastRequested(ToastKind::error, extractErrorMessage(failure, translate(QStringLiteral("auth.reset_retry"))));
        co_return;
    }
    if (!self) co_return;
    emit toastRequested(ToastKind::success, translate(QStringLiteral("auth.password_reset_ok")));
    emit closeRequested();
}

// ---------------------------------------------------------------------------
// View

ForgotPasswordScreen::ForgotPasswordScreen(QWidget *parent)
    : QWidget(parent), m_state(new ForgotPasswordScreenState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new AuthFormLayout(true, this);
    layout->addWidget(m_form);

    m_email = new IosStyleInput(QString(), false, TextInputAction::next, KeyboardType::emailAddress, m_form);
    m_email->setObjectName(QStringLiteral("resetEmail"));
    m_form->addChild(m_email);

    auto *codeRow = new QWidget(m_form);
    auto *codeLayout = new QHBoxLayout(codeRow);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(8);
    m_code = new IosStyleInput(QString(), false, TextInputAction::next, KeyboardType::number, codeRow);
    m_code->setObjectName(QStringLiteral("resetCode"));
    m_send = new SpinnerButton(QString(), codeRow);
    m_send->setObjectName(QStringLiteral("resetSendCode"));
    m_send->setMinimumWidth(124);
    m_send->setLabelPixelSize(14);
    m_send->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    codeLayout->addWidget(m_code, 1);
    codeLayout->addWidget(m_send);
    m_form->addChild(codeRow);

    m_password = new IosStyleInput(QString(), true, TextInputAction::next, KeyboardType::visiblePassword, m_form);
    m_password->setObjectName(QStringLiteral("resetPassword"));
    m_confirm = new IosStyleInput(QString(), true, TextInputAction::done, KeyboardType::visiblePassword, m_form);
    m_confirm->setObjectName(QStringLiteral("resetConfirm"));
    m_form->addChild(m_password);
    m_form->addChild(m_confirm);

    connect(m_email, &IosStyleInput::textChanged, this, [this](const QString &t) { m_state->email = t; });
    connect(m_code, &IosStyleInput::textChanged, this, [this](const QString &t) { m_state->code = t; });
    connect(m_password, &IosStyleInput::textChanged, this, [this](const QString &t) { m_state->password = t; });
    connect(m_confirm, &IosStyleInput::textChanged, this, [this](const QString &t) { m_state->confirmation = t; });

    auto submit = [this] { platform::spawn(m_state->handleReset(), QStringLiteral("password reset")); };
    m_confirm->setOnSubmitted([submit](const QString &) { submit(); });
    m_form->setOnSubmit(submit);
    connect(m_send, &QPushButton::clicked, this,
            [this] { platform::spawn(m_state->sendCode(), QStringLiteral("verification code")); });

    connect(m_state, &CodeSenderState::changed, this, &ForgotPasswordScreen::refresh);
    connect(m_state, &CodeSenderState::toastRequested, this,
            [this](ToastKind kind, const QString &text) { showToast(this, kind, text); });
    connect(m_state, &CodeSenderState::closeRequested, m_form, &AuthFormLayout::close);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &ForgotPasswordScreen::retranslate);
    retranslate();
}

void ForgotPasswordScreen::retranslate() {
    m_form->setTitle(translate(QStringLiteral("auth.reset_password")));
    m_form->setSubtitle(translate(QStringLiteral("auth.reset_subtitle")));
    m_form->setSubmitLabel(translate(QStringLiteral("auth.reset_button")));
    m_email->setHint(translate(QStringLiteral("auth.email_hint")));
    m_code->setHint(translate(QStringLiteral("auth.code_hint")));
    m_password->setHint(translate(QStringLiteral("auth.new_password_hint")));
    m_confirm->setHint(translate(QStringLiteral("auth.confirm_password_hint")));
    refresh();
}

void ForgotPasswordScreen::refresh() {
    m_send->setText(m_state->sendCodeLabel());
    m_send->setLoading(m_state->sendingCode());
    m_send->setBlocked(m_state->cooldown() > 0);
    m_form->setLoading(m_state->busy());
}
