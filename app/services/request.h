#pragma once
// The panel API: API base discovery and route cache, the one API client, the sign-in
// session. Process-wide state lives here.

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

// The current API base without a trailing "/"; nullopt until a route is known.
extern std::optional<QString> apiBase;
// While true every panel request is refused locally.
extern bool offlineMode;
// The User-Agent text, built once (nullopt until then).
extern std::optional<QString> cachedUserAgent;

// Request option keys ("extra" values) of the API client.
namespace requestKeys {
inline constexpr const char *route = "ruvane.route";
inline constexpr const char *rerouted = "ruvane.rerouted";
inline constexpr const char *sessionExpired = "ruvane.session_expired";
inline constexpr const char *skipSessionCheck = "ruvane.skip_session_check";
} // namespace requestKeys

// Discovery and route cache.
QCoro::Task<std::optional<QString>> initApi();
QCoro::Task<bool> restoreApiRoute();
QCoro::Task<bool> refreshSiteConfig();
// Completes once the route cache saves started so far are stored (they run in the
// background); the exit awaits it.
QCoro::Task<void> routeCacheSaved();
// SHA-256 (lower-case hex) of the API sources and settings; ties the route cache to them.
QString apiSourceFingerprint();
// Trimmed, without trailing "/".
QString normalizeUrl(const QString &text);
// Whether the configuration names any API source (a DNS name, a candidate list or the
// fallback address). A build without one has no panel to find.
bool apiSourcesConfigured();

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
// Signs the user out and announces it (SessionEvents::expired); once per session.
void notifySessionExpired();
QCoro::Task<LoginStatus> checkLoginStatus();
void enterOfflineMode();

// The panel API client: paths relative to "<apiBase>/<api prefix>".
platform::http::HttpClient &apiClient();
QCoro::Task<QString> buildUserAgent();

// Helpers for callers: each takes the error a call failed with.
bool isServerUnreachable(const std::exception_ptr &error);
bool isSessionExpiredError(const std::exception_ptr &error);
// The "data" member of an answer whose body is a map, else null.
nlohmann::json extractData(const platform::http::Response &response);
QString extractErrorMessage(const std::exception_ptr &error, const QString &fallback);

// ---- internal, shared by the discovery and client sources (and tests) ----

// A configuration value as the API code reads it (tests may replace values).
std::optional<QString> _cfg(const QString &key);
// The API prefix with exactly one trailing "/", or "".
QString _apiPrefix();
// The password of the API encryption ("api_secret"), or "".
QString apiSecret();
// API encryption: api_encrypt is exactly "true" and api_secret is non-empty.
bool _apiEncrypt();
QCoro::Task<std::optional<QString>> _probe(bool force);
QStringList _parseUrlList(const QString &text);
QStringList _splitList(const std::optional<QString> &text);
// The DNS-over-HTTPS resolvers (config key "doh_resolvers", comma-separated, or the
// five built-in public ones).
QStringList _dohResolvers();
std::optional<nlohmann::json> _bodyAsMap(const nlohmann::json &body);
std::optional<QString> _messageFromBody(const nlohmann::json &body);
// The same, reading the "errors" members in the order of the answer's text.
std::optional<QString> _messageFromBody(const nlohmann::json &body, const QString &text);
nlohmann::json decodeBody(const nlohmann::json &body);
QString _getOsVersion();

// ---- tests ----

// Replaces (value) or hides (nullopt) a configuration key for the API code.
void setApiConfigOverrideForTesting(const QString &key, std::optional<QString> value);
void clearApiConfigOverridesForTesting();
// Where the User-Agent reads the application's version; nullopt means unreadable.
void setAppVersionProviderForTesting(std::function<std::optional<QString>()> provider);
// Forgets every process-wide value of this file, as a new process would start.
void resetRequestStateForTesting();
