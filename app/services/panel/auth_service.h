#pragma once
// Sign-in, registration, password reset and the panel's one-time web sign-in link.
// Failures as services/panel/panel_call.h says; the request bodies (passwords) never
// reach a log line or a failure text.

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

// The log line for a sign-in answer without a usable token.
inline constexpr char kNoTokenMessage[] = "服务端未返回有效的 auth_data";

// A sign-in that the panel answered without a usable token.
class MissingTokenError : public std::runtime_error {
public:
    MissingTokenError() : std::runtime_error(kNoTokenMessage) {}
};

class AuthService {
public:
    // POST passport/auth/login {"email", "password"}: the token of the answer; fails with
    // MissingTokenError when none came back.
    static QCoro::Task<QString> signIn(QString email, QString password);
    // POST passport/auth/register {"email", "password", "email_code"?, "invite_code"?};
    // the optional members only when given.
    static QCoro::Task<void> registerAccount(QString email, QString password, std::optional<QString> emailCode,
                                             std::optional<QString> inviteCode);
    // POST passport/comm/sendEmailVerify {"email"}.
    static QCoro::Task<void> sendEmailCode(QString email);
    // POST passport/auth/forget {"email", "password", "email_code"}.
    static QCoro::Task<void> resetPassword(QString email, QString password, QString emailCode);
    // POST passport/auth/getQuickLoginUrl without a body: the link when the data is a
    // non-empty text.
    static QCoro::Task<std::optional<QString>> quickLoginUrl();

    // The token of a sign-in answer's data: "auth_data", else (absent or null) "token",
    // when the data is an object. A value that is not text, or an empty text, gives none.
    static std::optional<QString> tokenFromData(const nlohmann::json &data);
};
