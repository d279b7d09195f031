/*
 * Gets a sign-in token from the panel and turns failures into log text. requestToken posts the
 * credentials, passes the extracted data to tokenFromData and throws when that yields nothing;
 * describeFailure later makes one masked line of whatever was thrown.
 */
#include "screens/auth/auth_session.h"

#include "platform/http_client.h"
#include "services/request.h"

#include <QStringList>

namespace auth {

std::optional<QString> tokenFromData(const nlohmann::json &data) {
    if (!data.is_object()) return std::nullopt;
    nlohmann::json value;
    // Only an absent or null "auth_data" falls through to "token". With "auth_data" an empty text
    // and "token" filled in, the result is still none.
    if (const auto it = data.find("auth_data"); it != data.end() && !it->is_null()) value = *it;
    else if (const auto t = data.find("token"); t != data.end()) value = *t;
    // With neither key present, value is still the null it was created as and ends here too.
    if (!value.is_string()) return std::nullopt;
    const QString token = QString::fromStdString(value.get<std::string>());
    if (token.isEmpty()) return std::nullopt;
    return token;
}

QCoro::Task<QString> requestToken(QString email, QString password) {
    nlohmann::json body = nlohmann::json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    const QString path = QStringLiteral("passport/auth/login");
    const platform::http::Response response = co_await apiClient().post(path, body);
    const std::optional<QString> token = tokenFromData(extractData(response));
    if (!token) throw MissingTokenError();
    QString result = *token;
    co_return result;
}

QString describeFailure(const std::exception_ptr &error, const QStringList &secrets) {
    QString text;
    try {
        // A null error throws nothing, which leaves the text empty.
        if (error) std::rethrow_exception(error);
    } catch (const platform::http::HttpFailure &f) {
        // Kind and message only: the request (with its body) and the answer's body stay
        // out of the log.
        text = QStringLiteral("HttpFailure [") + platform::http::kindName(f.kind) + QStringLiteral("]: ") + f.message;
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    for (const QString &secret : secrets) {
        // Masking runs after the handlers, so it covers the text from whichever one ran. The
        // length test also keeps out an empty secret, for which replace would insert the mask
        // between all characters.
        if (secret.size() >= 4) text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

} // namespace auth
