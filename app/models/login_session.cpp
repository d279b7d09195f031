/*
 * Builds the ordered list of signed-in sessions and extracts a session id from a token. That id is
 * in the form the list takes as its current id, which marks the matching entry and moves it to the
 * top. Unusable input gives an empty list or no id.
 */
#include "models/login_session.h"

#include "models/json_convert.h"
#include "platform/json_parse.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

using nlohmann::json;

std::vector<LoginSession> LoginSession::listFromJson(const json &data, const std::optional<QString> &currentId) {
    std::vector<LoginSession> sessions;
    if (!data.is_object()) return sessions;
    for (auto it = data.begin(); it != data.end(); ++it) {
        // An entry that is no object is still listed under its id, with empty texts and time 0.
        const json entry = it.value().is_object() ? it.value() : json::object();
        LoginSession s;
        s.sessionId = QString::fromStdString(it.key());
        s.ip = models::textAt(entry, "ip");
        s.userAgent = models::textAt(entry, "ua");
        s.loginAt = models::amountAt(entry, "login_at");
        s.isCurrent = currentId && *currentId == s.sessionId;
        sessions.push_back(std::move(s));
    }
    // Sessions with equal times keep the order of the JSON object, since the sort is stable.
    std::stable_sort(sessions.begin(), sessions.end(), [](const LoginSession &a, const LoginSession &b) {
        if (a.isCurrent != b.isCurrent) return a.isCurrent;
        return a.loginAt > b.loginAt;
    });
    return sessions;
}

std::optional<QString> LoginSession::idFromToken(const std::optional<QString> &token) {
    if (!token) return std::nullopt;
    const QStringList parts = token->split(QLatin1Char('.'));
    if (parts.size() != 3) return std::nullopt;
    // Without the abort option Qt skips illegal characters and decodes the rest, so a damaged part
    // could still yield bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray &bytes = decoded.decoded;
    const auto claims = platform::parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!claims || !claims->is_object()) return std::nullopt;
    const json *session = models::member(*claims, "session");
    // get<std::string>() throws on any other kind, so the check has to precede it.
    if (!session || !session->is_string()) return std::nullopt;
    return QString::fromStdString(session->get<std::string>());
}
