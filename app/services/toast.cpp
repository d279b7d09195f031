/*
 * Turns each call into a request with kind and duration and hands it straight to the one stored
 * presenter, keeping no queue.
 */
#include "services/toast.h"

#include "platform/durations.h"

#include <QObject>

namespace {
AppToast::Presenter &presenter() {
    static AppToast::Presenter p;
    return p;
}
} // namespace

void AppToast::setPresenter(Presenter p) { presenter() = std::move(p); }

void AppToast::success(QObject *c, const QString &m) { show(c, ToastKind::success, m); }
void AppToast::info(QObject *c, const QString &m) { show(c, ToastKind::info, m); }
void AppToast::warning(QObject *c, const QString &m) { show(c, ToastKind::warning, m); }
void AppToast::error(QObject *c, const QString &m) { show(c, ToastKind::error, m); }

void AppToast::show(QObject *context, ToastKind kind, const QString &message) {
    // Calling an empty std::function throws std::bad_function_call, so a toast raised before a
    // presenter is set is dropped here.
    if (!context || !presenter()) return;
    const auto duration =
        kind == ToastKind::error ? platform::durations::toastLong() : platform::durations::toastShort();
    presenter()(context, ToastRequest{message, kind, duration});
}
