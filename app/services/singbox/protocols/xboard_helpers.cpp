/*
 * Reads XBoard records by checking each value's JSON type before use, so a missing or mistyped
 * setting gives a fallback. settings and subMap return copies, which callers can keep apart from
 * the record.
 */
#include "services/singbox/protocols/xboard_helpers.h"

#include "services/singbox/protocols/protocol_utils.h"

using nlohmann::json;

json XboardHelpers::settings(const json &record) { return subMap(record, "protocol_settings"); }

std::optional<QString> XboardHelpers::fingerprint(const json &value) {
    // A blank text gives nothing. Only this form is trimmed; a map's "fingerprint" keeps its
    // blanks.
    if (value.is_string()) {
        const QString t = ProtoUtils::qstr(value.get<std::string>()).trimmed();
        if (!t.isEmpty()) return t;
        return std::nullopt;
    }
    if (value.is_object()) {
        const json &fp = ProtoUtils::field(value, "fingerprint");
        if (fp.is_string() && !fp.get_ref<const std::string &>().empty()) return ProtoUtils::qstr(fp.get<std::string>());
    }
    return std::nullopt;
}

json XboardHelpers::subMap(const json &map, const char *key) {
    const json &v = ProtoUtils::field(map, key);
    return v.is_object() ? v : json::object();
}

bool XboardHelpers::on(const json &value) {
    if (value.is_boolean()) return value.get<bool>();
    // Stricter than a test for non-zero: 2 is off, and so is the text "1".
    if (value.is_number()) return value.get<double>() == 1.0;
    return false;
}

QString XboardHelpers::credential(const QString &uuid, const json &record) {
    const json &password = ProtoUtils::field(record, "password");
    // Only null falls back to the uuid; an empty password is used as it is.
    return password.is_null() ? uuid : ProtoUtils::text(password);
}

void XboardHelpers::addReality(const json &settings, QueryMap &query) {
    const json reality = subMap(settings, "reality_settings");
    const auto orEmpty = [&](const char *key) {
        const json &v = ProtoUtils::field(reality, key);
        return v.is_null() ? json("") : v;
    };
    query.set(QStringLiteral("security"), "reality");
    query.set(QStringLiteral("pbk"), orEmpty("public_key"));
    query.set(QStringLiteral("sid"), orEmpty("short_id"));
    query.set(QStringLiteral("sni"), orEmpty("server_name"));
}
