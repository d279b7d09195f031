#pragma once
// The panel API: API base discovery and route cache, the one API client, the sign-in
// session. Process-wide state lives here.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

enum class LoginStatus { signedIn, signedOut, unreachable };

// The current API base without a trailing "/"; nullopt until a route is known.
extern std::optional<QString> apiBase;
// While true every panel request is refused locally.
extern bool offlineMode;
// Called after the panel declared the session expired and the user was signed out.
extern std::function<void()> sessionExpiredHandler;

// Discovery and route cache.
QCoro::Task<std::optional<QString>> initApi();
QCoro::Task<bool> restoreApiRoute();
QCoro::Task<bool> refreshSiteConfig();

// Session and token.
QCoro::Task<void> saveAuthToken(QString token);
QCoro::Task<std::optional<QString>> getAuthToken();
QCoro::Task<void> clearAuthToken();
QCoro::Task<void> logout();
void notifySessionExpired();
QCoro::Task<LoginStatus> checkLoginStatus();
void enterOfflineMode();
