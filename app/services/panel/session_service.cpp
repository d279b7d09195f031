/*
 * Lists the account's sessions with the help of the saved token's session id, and signs one out by
 * its id.
 */
#include "services/panel/session_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"
#include "services/request.h"

using nlohmann::json;

QCoro::Task<std::vector<LoginSession>> SessionService::fetchSessions() {
    auto token = getAuthToken();
    // The id is optional: without a usable one the list is still fetched, and listFromJson gets no
    // current session.
    const std::optional<QString> current = LoginSession::idFromToken(co_await std::move(token));
    auto call = panel::getData(QString::fromLatin1(panel_api::kActiveSessions));
    const json data = co_await std::move(call);
    co_return LoginSession::listFromJson(data, current);
}

QCoro::Task<void> SessionService::remove(QString sessionId) {
    json body = {{"session_id", sessionId.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kRemoveSession), std::move(body));
    const json data = co_await std::move(call);
    // Only a boolean false counts as refusal; null, true or a number such as 0 passes as success.
    if (data.is_boolean() && !data.get<bool>()) throw panel::PanelAnswerError("the panel refused to remove the session");
}
