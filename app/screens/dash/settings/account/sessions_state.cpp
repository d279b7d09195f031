/*
 * Signs a session out in fixed steps: ask, send, drop the row, toast, load again. The question and
 * the request can both outlast this object, so after each of them its existence is checked before
 * a member is touched.
 */
#include "screens/dash/settings/account/sessions_state.h"

#include "components/state_action.h"
#include "platform/localization.h"
#include "services/panel/session_service.h"
#include "services/request.h"
#include "services/toast.h"

#include <algorithm>

SessionsState::SessionsState(Confirm confirm, QObject *parent)
    : ListState([] { return SessionService::fetchSessions(); }, parent), m_confirm(std::move(confirm)) {}

QCoro::Task<bool> SessionsState::remove(LoginSession session) {
    if (session.isCurrent || !m_confirm) co_return false;
    QPointer<SessionsState> self(this);
    auto ask = m_confirm(session);
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed) co_return false;
    // `session` is this coroutine's own copy, so the reference stays valid across the wait, even
    // when the rows change.
    auto action = attemptAction(this, [&session] { return SessionService::remove(session.sessionId); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return false;
    if (outcome.failure) {
        toastActionFailure(this, outcome.failure, QStringLiteral("sessions.remove_failed"));
        co_return false;
    }
    // The row goes at once, without waiting for the reload. The reload's own result is ignored:
    // the session is already signed out by then.
    std::erase_if(m_rows, [&session](const LoginSession &s) { return s.sessionId == session.sessionId; });
    emit changed();
    emit toastRequested(ToastKind::success, translate(QStringLiteral("sessions.removed")));
    auto reload = load();
    co_await std::move(reload);
    co_return true;
}
