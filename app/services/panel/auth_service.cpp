/*
 * Handles sign-in, registration, password reset and the web sign-in link, each as one POST through
 * panel::postData. signIn hands the answer to tokenFromData and throws when no token is found,
 * while quickLoginUrl reports a missing link as no value. The other calls ignore the answer's
 * data. The token is returned to the caller and not kept here.
 */
#include "services/panel/auth_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

std::optional<QString> AuthService::tokenFromData(const json &data) {
    if (!data.is_object()) return std::nullopt;
    // Starts as null, so an answer with neither member fails the string test below.
    json value;
    // Only an absent or null auth_data lets token be tried. With {"auth_data": 5, "token": "abc"}
    // the value is 5, and the result is no token.
    if (const auto it = data.find("auth_data"); it != data.end() && !it->is_null()) value = *it;
    else if (const auto t = data.find("token"); t != data.end()) value = *t;
    if (!value.is_string()) return std::nullopt;
    const QString token = QString::fromStdString(value.get<std::string>());
    if (token.isEmpty()) return std::nullopt;
    return token;
}

QCoro::Task<QString> AuthService::signIn(QString email, QString password) {
    json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kAuthLogin), std::move(body));
    const json data = co_await std::move(call);
    const std::optional<QString> token = tokenFromData(data);
    if (!token) throw MissingTokenError();
    co_return *token;
}

QCoro::Task<void> AuthService::registerAccount(QString email, QString password, std::optional<QString> emailCode,
                                               std::optional<QString> inviteCode) {
    json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    // Presence decides, not content: an optional holding an empty text is still sent as "".
    if (emailCode) body["email_code"] = emailCode->toStdString();
    if (inviteCode) body["invite_code"] = inviteCode->toStdString();
    auto call = panel::postData(QString::fromLatin1(panel_api::kAuthRegister), std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> AuthService::sendEmailCode(QString email) {
    json body = {{"email", email.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kSendEmailVerify), std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> AuthService::resetPassword(QString email, QString password, QString emailCode) {
    json body = {{"email", email.toStdString()},
                 {"password", password.toStdString()},
                 {"email_code", emailCode.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kAuthForget), std::move(body));
    co_await std::move(call);
}

QCoro::Task<std::optional<QString>> AuthService::quickLoginUrl() {
    auto call = panel::postData(QString::fromLatin1(panel_api::kQuickLoginUrl), json());
    const json data = co_await std::move(call);
    // The type test has to come first, because get<std::string> throws on a value that is not a
    // string.
    if (!data.is_string() || data.get<std::string>().empty()) co_return std::nullopt;
    co_return QString::fromStdString(data.get<std::string>());
}
