#pragma once
// The account's signed-in sessions: the list, with this application's own marked, and
// signing one out. Failures as services/panel/panel_call.h says.

#include "models/login_session.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

class SessionService {
public:
    // The saved sign-in token's session id, then GET user/getActiveSession: the sessions,
    // this application's first, then newest first.
    static QCoro::Task<std::vector<LoginSession>> fetchSessions();
    // POST user/removeActiveSession {"session_id"}; an answer whose data is false is a
    // PanelAnswerError.
    static QCoro::Task<void> remove(QString sessionId);
};
