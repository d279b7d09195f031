/*
 * Stores a changed settings list and remembers whether the running core still has to be restarted
 * for it. persistAndMark() sets that mark after a successful store, and apply() restarts the core
 * and clears it on success. leave() applies a waiting change before the page goes. After each wait
 * the code checks that the object still exists and is live before it touches members or emits
 * signals.
 */
#include "screens/dash/settings/pending_restart.h"

#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/singbox/singbox_errors.h"

#include <QPointer>

PendingRestart::PendingRestart(ConnectionController &connection, QString keyPrefix, QObject *parent)
    : QObject(parent), m_connection(connection), m_prefix(std::move(keyPrefix)) {}

QCoro::Task<void> PendingRestart::persistAndMark(std::function<QCoro::Task<void>()> store) {
    QPointer<PendingRestart> self(this);
    // A copy, because the error log after the wait needs the prefix even when this object is gone.
    const QString prefix = m_prefix;
    std::exception_ptr failure;
    try {
        auto stored = m_stores.enqueue<void>(std::move(store));
        co_await std::move(stored);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().error(QStringLiteral("[Settings] storing the %1 list failed: ").arg(prefix) +
                          platform::describeException(failure));
        if (self && isLive()) emit toastRequested(ToastKind::error, translate(prefix + QStringLiteral(".save_failed")));
        co_return;
    }
    if (!self || !isLive()) co_return;
    // With no core running there is nothing to restart, so the mark stays off.
    m_pending = m_connection.coreRunning();
    emit changed();
}

QCoro::Task<void> PendingRestart::apply() {
    // A second call during a running restart returns at once, without a signal.
    if (m_applying) co_return;
    QPointer<PendingRestart> self(this);
    m_applying = true;
    emit changed();
    // Stays empty when the restart throws, so a thrown failure and a returned false both miss the
    // success branch.
    std::optional<bool> ok;
    std::exception_ptr failure;
    try {
        auto restart = m_connection.restartCore();
        ok = co_await std::move(restart);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isLive()) co_return;
    m_applying = false;
    // After a failure the mark stays as it was, so the restart can be tried again.
    if (ok == true) m_pending = false;
    emit changed();
    if (ok == true) {
        emit toastRequested(ToastKind::success, translate(m_prefix + QStringLiteral(".applied")));
        co_return;
    }
    QString text = translate(m_prefix + QStringLiteral(".apply_failed"));
    if (failure) {
        // Rethrown to choose the text by type: a rejected configuration gets its own message, with
        // details when the local part is at fault. Other exceptions are logged and keep the
        // general text.
        try {
            std::rethrow_exception(failure);
        } catch (const SingboxConfigException &e) {
            text = e.localConfigAtFault() ? translate(QStringLiteral("singbox.local_config_rejected"), {e.message()})
                                          : translate(QStringLiteral("singbox.config_rejected"));
        } catch (...) {
            appLogger().error(QStringLiteral("[Settings] applying the %1 list failed: ").arg(m_prefix) +
                              platform::describeException(failure));
        }
    }
    emit toastRequested(ToastKind::error, text);
}

// The result tells whether the caller may go on, not whether the restart worked: a failed restart
// still gives true while the object is live.
QCoro::Task<bool> PendingRestart::leave() {
    QPointer<PendingRestart> self(this);
    if (m_pending) {
        auto run = apply();
        co_await std::move(run);
    }
    co_return self && isLive();
}
