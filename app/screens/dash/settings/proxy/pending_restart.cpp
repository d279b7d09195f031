/*
 * Queues the writing of a changed list and remembers whether the running core still has to restart
 * to use it. A successful store sets the pending mark, a successful apply() clears it, and leave()
 * applies what is pending first. Code after a wait checks that the object still exists and is not
 * disposed before touching it.
 */
#include "screens/dash/settings/proxy/pending_restart.h"

#include "components/state_action.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/singbox/singbox_errors.h"

#include <QPointer>

PendingRestart::PendingRestart(ConnectionController &connection, QString keyPrefix, QObject *parent)
    : QObject(parent), m_connection(connection), m_prefix(std::move(keyPrefix)) {}

QCoro::Task<void> PendingRestart::persistAndMark(std::function<QCoro::Task<void>()> store) {
    // Copied into the coroutine, because a failure is logged even after this object is gone; only
    // the toast needs it alive.
    const QString prefix = m_prefix;
    auto action = attemptAction(this, [this, &store] { return m_stores.enqueue<void>(std::move(store)); });
    auto outcome = co_await std::move(action);
    const bool shown = !outcome.gone && isLive();
    if (outcome.failure) {
        appLogger().error(QStringLiteral("[Settings] storing the %1 list failed: ").arg(prefix) +
                          platform::describeException(outcome.failure));
        if (shown) emit toastRequested(ToastKind::error, translate(prefix + QStringLiteral(".save_failed")));
        co_return;
    }
    if (!shown) co_return;
    // Only a running core can be using the old list, so with the core stopped nothing is left
    // pending.
    m_pending = m_connection.coreRunning();
    emit changed();
}

QCoro::Task<void> PendingRestart::apply() {
    // A second call during a restart returns at once, without waiting for the first.
    if (m_applying) co_return;
    m_applying = true;
    emit changed();
    auto action = attemptAction(this, [this] { return m_connection.restartCore(); });
    auto outcome = co_await std::move(action);
    if (outcome.gone || !isLive()) co_return;
    const std::optional<bool> ok = outcome.value;
    const std::exception_ptr failure = outcome.failure;
    m_applying = false;
    // An empty optional does not equal true, so an exception and a plain false both keep the
    // change pending for another try.
    if (ok == true) m_pending = false;
    emit changed();
    if (ok == true) {
        emit toastRequested(ToastKind::success, translate(m_prefix + QStringLiteral(".applied")));
        co_return;
    }
    QString text = translate(m_prefix + QStringLiteral(".apply_failed"));
    if (failure) {
        // Rethrown to tell the failure's type: a rejected configuration gets its own text,
        // anything else is logged and keeps the general one.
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

// A failed restart does not hold the user back: the result is false only if this object was
// destroyed or disposed meanwhile.
QCoro::Task<bool> PendingRestart::leave() {
    QPointer<PendingRestart> self(this);
    if (m_pending) {
        auto run = apply();
        co_await std::move(run);
    }
    co_return self && isLive();
}
