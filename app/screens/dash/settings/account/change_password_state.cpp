/*
 * Runs the checks in order, stops at the first that fails with its own toast, then sends the
 * change and reports the outcome by signal. The busy flag is raised after the checks, so a
 * rejected input never leaves it set, and a failed request lowers it for another try.
 */
#include "screens/dash/settings/account/change_password_state.h"

#include "components/state_action.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/panel/account_service.h"
#include "services/request.h"

ChangePasswordState::ChangePasswordState(QObject *parent) : QObject(parent) {}

void ChangePasswordState::setSubmitting(bool submitting) {
    m_submitting = submitting;
    emit changed();
}

QCoro::Task<void> ChangePasswordState::submit() {
    if (m_submitting) co_return;
    // Copies, because the setters can change the fields while the request is out; the lambda below
    // refers to them, and they live until this coroutine ends.
    const QString oldPassword = m_old;
    const QString newPassword = m_new;
    if (oldPassword.trimmed().isEmpty() || newPassword.trimmed().isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("settings.fill_password")));
        co_return;
    }
    if (newPassword != m_confirm) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("settings.password_mismatch")));
        co_return;
    }
    setSubmitting(true);
    auto action = attemptAction(
        this, [&] { return AccountService::changePassword(oldPassword, newPassword); });
    auto outcome = co_await std::move(action);
    if (outcome.failure)
        appLogger().error(QStringLiteral("[Auth] password change failed: ") +
                          platform::describeException(outcome.failure, {oldPassword, newPassword}));
    // Logging above needs nothing of this object; the steps below do, so they stop here when it's
    // gone.
    if (outcome.gone) co_return;
    if (outcome.failure) {
        setSubmitting(false);
        toastActionFailure(this, outcome.failure, QStringLiteral("settings.change_failed"));
        co_return;
    }
    // The flag stays set: the sheet closes.
    emit passwordChanged();
}
