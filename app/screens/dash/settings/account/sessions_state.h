#pragma once
// The account's signed-in sessions without widgets: the list (this application's own
// first, then newest first) and signing one out after the user confirmed it.

#include "components/list_page_state.h"
#include "models/login_session.h"

#include <functional>

class SessionsState : public ListState<LoginSession> {
    Q_OBJECT
public:
    // Asks the user whether `session` may be signed out (the confirmation sheet).
    using Confirm = std::function<QCoro::Task<bool>(const LoginSession &session)>;

    explicit SessionsState(Confirm confirm, QObject *parent = nullptr);

    // Asks first; when confirmed, signs the session out, drops it from the list, shows
    // a success toast and loads the list again. True when the session went. The
    // application's own session is never removed; a refusal or a failure shows an
    // error toast and leaves the list as it was.
    QCoro::Task<bool> remove(LoginSession session);

private:
    Confirm m_confirm;
};
