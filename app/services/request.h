#pragma once
// The panel API client and the sign-in session's operations. The session's state (API
// base, offline mode, token) is the PanelSession object; the discovery of the API base
// stands below this file (api_discovery.h), the API's settings and User-Agent below both
// (api_config.h).

#include "services/api_config.h"
#include "services/api_discovery.h"
#include "services/panel_session.h"

#include "platform/http_client.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

enum class LoginStatus {
    signedIn,
    signedOut,
    unreachable,
    loggedIn = signedIn,
    loggedOut = signedOut,
};
// "LoginStatus.loggedIn", "LoginStatus.loggedOut", "LoginStatus.unreachable".
QString toString(LoginStatus status);

// Request option keys ("extra" values) of the API client.
namespace requestKeys {
inline constexpr const char *route = "ruvane.route";
inline constexpr const char *rerouted = "ruvane.rerouted";
inline constexpr const char *sessionExpired = "ruvane.session_expired";
inline constexpr const char *skipSessionCheck = "ruvane.skip_session_check";
} // namespace requestKeys

// Session and token.

// The sign-in token could not be kept in the credential store; the message is the
// translated text for the user.
class TokenStorageError : public std::runtime_error {
public:
    explicit TokenStorageError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Stores the token, then keeps it as the client's sign-in token; throws
// TokenStorageError (and keeps nothing) when the store refuses it.
QCoro::Task<void> saveAuthToken(QString token);
// The token in memory, else the stored one, else one an earlier version kept in the
// preferences (used as it is; moveLegacyAuthToken moves it into the store later).
QCoro::Task<std::optional<QString>> getAuthToken();
// Moves a token found in the preference `auth_token` into the credential store and
// removes the preference once it is stored; run after the first screen. Never fails.
QCoro::Task<void> moveLegacyAuthToken();
QCoro::Task<void> clearAuthToken();
QCoro::Task<void> logout();
// Signs the user out and announces it (PanelSession::expired); once per sign-in.
void notifySessionExpired();
QCoro::Task<LoginStatus> checkLoginStatus();
// Every panel request is refused locally from now on, until a discovery finds a base
// (initApi) or the user signs out.
void enterOfflineMode();

// The panel API client: paths relative to "<apiBase>/<api prefix>".
platform::http::HttpClient &apiClient();

// Helpers for callers: each takes the error a call failed with.
bool isServerUnreachable(const std::exception_ptr &error);
bool isSessionExpiredError(const std::exception_ptr &error);
// The "data" member of an answer whose body is a map, else null.
nlohmann::json extractData(const platform::http::Response &response);
QString extractErrorMessage(const std::exception_ptr &error, const QString &fallback);

// Reading answers: a body that is a map (a non-empty text that decodes to one counts),
// else none; the panel's own message in it ("errors" texts joined by line breaks, else
// "message"), else none; the message read in the order of the answer's text; a body
// decrypted and decoded while API encryption is on.
std::optional<nlohmann::json> answerBodyAsMap(const nlohmann::json &body);
std::optional<QString> messageFromBody(const nlohmann::json &body);
std::optional<QString> messageFromBody(const nlohmann::json &body, const QString &text);
nlohmann::json decodeBody(const nlohmann::json &body);

// ---- tests ----

// Forgets the session, the discovery's run and the API client, as a new process would
// start.
void resetRequestStateForTesting();
