/*
 * Runs the verification-code request, the countdown after it and the posting of a finished form.
 * sendCode and submitForm both go through attemptAction, whose outcome tells whether the call
 * failed and whether this state is gone; after gone no member may be touched. Views follow through
 * the changed signal, emitted after the flags or the countdown have moved.
 */
#include "screens/auth/code_sender.h"

#include "components/state_action.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/panel/auth_service.h"
#include "services/request.h"

CodeSenderState::CodeSenderState(QObject *parent) : QObject(parent) {
    // A timer of the state: it goes away with the screen.
    m_timer.setCallback([this] { tick(); });
    // One start keeps ticking until tick stops it at zero.
    m_timer.setRepeating(true);
}

QString CodeSenderState::sendCodeLabel() const {
    if (m_cooldown < 1) return translate(QStringLiteral("auth.send_code"));
    return QString::number(m_cooldown) + QLatin1Char('s');
}

QCoro::Task<void> CodeSenderState::sendCode() {
    // A request under way or a cool-down: a quick second tap sends no second mail.
    if (!canSendCode()) co_return;
    if (email.trimmed().isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("auth.email_first")));
        co_return;
    }
    const QString address = codeAddress();
    // Set before the first suspension, so a second tap during the request is turned away by
    // canSendCode.
    m_sendingCode = true;
    emit changed();
    // The lambda may hold address by reference because the local lives in the coroutine frame,
    // which survives the suspension.
    auto action = attemptAction(this, [&address] { return AuthService::sendEmailCode(address); });
    auto outcome = co_await std::move(action);
    if (outcome.failure) {
        // Logging comes before the gone check, as it uses no member and the failure is recorded
        // even if the screen was closed.
        appLogger().error(QStringLiteral("[Auth] send verification code failed: ") +
                          platform::describeException(outcome.failure));
        if (outcome.gone) co_return;
        m_sendingCode = false;
        emit changed();
        toastActionFailure(this, outcome.failure, QStringLiteral("auth.send_code_failed"));
        co_return;
    }
    if (outcome.gone) co_return;
    m_sendingCode = false;
    emit toastRequested(ToastKind::success, translate(QStringLiteral("auth.code_sent")));
    // Also emits changed, which makes the cleared sending flag visible; no separate signal is
    // needed on success.
    startCooldown();
}

void CodeSenderState::setBusy(bool busy) {
    m_busy = busy;
    emit changed();
}

QCoro::Task<bool> CodeSenderState::submitForm(std::function<QCoro::Task<void>()> request, QString logPrefix,
                                              QString retryKey) {
    // Copied before the await: the field may be edited or the state destroyed meanwhile, and the
    // log must mask the password that was there at the start.
    const QString pass = password;
    setBusy(true);
    auto action = attemptAction(this, request);
    auto outcome = co_await std::move(action);
    // Returns true without looking at gone, so a caller must check for itself that the state still
    // lives.
    if (!outcome.failure) co_return true;
    const QStringList secrets{pass};
    appLogger().error(logPrefix + platform::describeException(outcome.failure, secrets));
    if (outcome.gone) co_return false;
    setBusy(false);
    toastActionFailure(this, outcome.failure, retryKey);
    co_return false;
}

void CodeSenderState::startCooldown() {
    // Stopping first makes a repeated call begin a full 60 seconds again.
    m_timer.stop();
    m_cooldown = kCooldownSeconds;
    m_timer.start(platform::durations::codeCooldownTick());
    emit changed();
}

void CodeSenderState::tick() {
    // From 60, the sixtieth tick reaches 0, stops the timer and makes the button available through
    // the signal below.
    if (m_cooldown > 0) --m_cooldown;
    if (m_cooldown <= 0) {
        m_cooldown = 0;
        m_timer.stop();
    }
    emit changed();
}
