#pragma once
// A device or browser signed in to the panel account, as user/getActiveSession lists
// it (an object keyed by session id).

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

struct LoginSession {
    QString sessionId;
    QString ip;
    QString userAgent;
    qint64 loginAt = 0; // Unix seconds; 0 when absent or unreadable
    bool isCurrent = false;

    // Every entry of `data` (none when it is not an object): the session whose id is
    // `currentId` first, the others newest sign-in first.
    static std::vector<LoginSession> listFromJson(const nlohmann::json &data, const std::optional<QString> &currentId);

    // The session id a sign-in token carries: the "session" text of its middle part
    // (base64url JSON) when the token has exactly three dot-separated parts.
    static std::optional<QString> idFromToken(const std::optional<QString> &token);
};
