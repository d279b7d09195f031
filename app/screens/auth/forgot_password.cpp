/*
 * Implements the password reset screen: a state that checks and posts the form, and a view that
 * shows it. Fields write into the state, submitting spawns handleReset, and the state's changed
 * signal leads back to refresh. Texts are set only in retranslate and refresh, so a language
 * change reuses the same path as construction.
 */
#include "screens/auth/forgot_password.h"

#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "screens/auth/auth_widgets.h"
#include "services/app_logger.h"
#include "services/panel/auth_service.h"
#include "services/request.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// State

ForgotPasswordScreenState::ForgotPasswordScreenState(QObject *parent) : CodeSenderState(parent) {}

QCoro::Task<void> ForgotPasswordScreenState::handleReset() {
    // The button and the Enter key both lead here; this check stops a second submission while the
    // first runs.
    if (busy()) co_return;
    // The values are copied so that what was checked is what gets sent, even if the fields change
    // meanwhile. The passwords aren't trimmed, as spaces may belong to them.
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

    // Captures by value, so the request depends on neither the state nor its fields.
    auto request = [address, pass, emailCode] { return AuthService::resetPassword(address, pass, emailCode); };

    // Taken before the await, since the screen and its state may be destroyed while the request
    // runs.
    QPointer<ForgotPasswordScreenState> self(this);
    const QString logPrefix = QStringLiteral("[Auth] reset password failed: ");
    // Passes the key, not the translated text, because submitForm hands it on to be translated if
    // a failure has no message of its own.
    const QString retryKey = TR_KEY("auth.reset_retry");
    const bool accepted = co_await submitForm(request, logPrefix, retryKey);
    // A true result doesn't prove the state is alive, so self is tested before a signal is
    // emitted. On failure submitForm has already logged and shown the toast.
    if (!accepted || !self) co_return;
    // The toast goes out before the close request, while the screen that serves as its context is
    // still in place.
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

    // The inputs start with empty hints, which retranslate fills at the end of the constructor.
    m_email = new IosStyleInput(QString(), false, TextInputAction::next, KeyboardType::emailAddress, m_form);
    m_email->setObjectName(QStringLiteral("resetEmail"));
    m_form->addChild(m_email);

    // Assigns m_code and m_send, so it must come before connectCodeForm and retranslate use them.
    m_form->addChild(makeCodeRow(m_form, QStringLiteral("reset"), m_code, m_send));

    m_password = new IosStyleInput(QString(), true, TextInputAction::next, KeyboardType::visiblePassword, m_form);
    m_password->setObjectName(QStringLiteral("resetPassword"));
    m_confirm = new IosStyleInput(QString(), true, TextInputAction::done, KeyboardType::visiblePassword, m_form);
    m_confirm->setObjectName(QStringLiteral("resetConfirm"));
    m_form->addChild(m_password);
    m_form->addChild(m_confirm);

    connectCodeForm(this, m_state, m_form, m_email, m_code, m_password, m_confirm, m_send, [this] { refresh(); });
    // Captures only this, so it can be copied into both the last field and the form's button.
    auto submit = [this] { platform::spawn(m_state->handleReset(), QStringLiteral("password reset")); };
    m_confirm->setOnSubmitted([submit](const QString &) { submit(); });
    m_form->setOnSubmit(submit);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
            &ForgotPasswordScreen::retranslate);
    // Needs the widgets above to exist, and through refresh it also sets the first state of the
    // buttons.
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
    // The send button's label is translated too, but depends on the countdown, so refresh sets it.
    refresh();
}

void ForgotPasswordScreen::refresh() {
    refreshSendButton(m_send, *m_state);
    // The busy flag stays set after an accepted reset, so the form keeps its loading look until it
    // closes.
    m_form->setLoading(m_state->busy());
}
