#pragma once
// What the sign-in, registration and reset screens share: the sign-in request, the
// token in its answer, and failure texts for the log that never carry a password or a
// request body.

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace auth {

// The log line for a sign-in answer without a usable token.
inline constexpr char kNoTokenMessage[] = "服务端未返回有效的 auth_data";

// A sign-in that the panel answered without a usable token.
class MissingTokenError : public std::runtime_error {
public:
    MissingTokenError() : std::runtime_error(kNoTokenMessage) {}
};

// The token of a sign-in answer's data: "auth_data", else (absent or null) "token",
// when the data is an object. A value that is not text, or an empty text, gives none.
std::optional<QString> tokenFromData(const nlohmann::json &data);

// POST passport/auth/login with {"email", "password"} and the token of its answer;
// fails with the client's failure, or MissingTokenError when no token came back.
QCoro::Task<QString> requestToken(QString email, QString password);

// The failure as one log text: the client failure's kind, message and status, or the
// exception's text. Never the request body; `secrets` (passwords of four characters or
// more) are masked should any of them appear.
QString describeFailure(const std::exception_ptr &error, const QStringList &secrets = {});

} // namespace auth
