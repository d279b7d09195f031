/*
 * Checks the typed passwords, asks the panel for the change and reports the outcome by signals.
 * The checks run before the submitting flag is set, so a refused input leaves the form as it was.
 */
#include "screens/dash/settings/change_password_state.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/panel/account_service.h"
#include "services/request.h"

#include <QPointer>

ChangePasswordState::ChangePasswordState(QObject *parent) : QObject(parent) {}

void ChangePasswordState::setSubmitting(bool submitting) {
    m_submitting = submitting;
    emit changed();
}

QCoro::Task<void> ChangePasswordState::submit() {
    if (m_submitting) co_return;
    // Copies, so that edits made during the request change neither what is sent nor what the log
    // call below receives.
    const QString oldPassword = m_old;
    const QString newPassword = m_new;
    // Trimming serves this test alone: a password of spaces is refused, but " abc " is sent with
    // its spaces.
    if (oldPassword.trimmed().isEmpty() || newPassword.trimmed().isEmpty()) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("settings.fill_password")));
        co_return;
    }
    if (newPassword != m_confirm) {
        emit toastRequested(ToastKind::error, translate(QStringLiteral("settings.password_mismatch")));
        co_return;
    }
    // The object may be destroyed during the request; this pointer then turns null.
    QPointer<ChangePasswordState> self(this);
    setSubmitting(true);
    std::exception_ptr failure;
    try {
        auto request = AccountService::changePassword(oldPassword, newPassword);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Logging uses locals only, so it comes before the check of `self`: a failure is recorded even
    // when the object is gone.
    if (failure)
        appLogger().error(QStringLiteral("[Auth] password change failed: ") +
                          platform::describeException(failure, {oldPassword, newPassword}));
    if (!self) co_return;
    if (failure) {
        setSubmitting(false);
        emit toastRequested(ToastKind::error,
                            extractErrorMessage(failure, translate(QStringLiteral("settings.change_failed"))));
        co_return;
    }
    // The flag stays set: the sheet closes.
    emit passwordChanged();
}
