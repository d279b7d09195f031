/*
 * Reads a notice and answers whether it is a popup and under which key it counts as seen. The id
 * and both times stay raw JSON, so a missing one remains null; the key relies on that to choose
 * its parts. Tags are normalized while reading, which lets the popup test be a plain comparison.
 */
#include "models/notice.h"

#include "models/json_convert.h"
#include "platform/json_parse.h"

using nlohmann::json;

namespace {

QStringList tagsOf(const json *value) {
    json list;
    if (value && value->is_array()) {
        list = *value;
    } else if (value && value->is_string() && !value->get<std::string>().empty()) {
        if (auto parsed = platform::parseJson(value->get<std::string>()); parsed && parsed->is_array()) list = *parsed;
    }
    QStringList tags;
    // `list` is still null when the value was missing, or a text that holds no JSON list.
    if (!list.is_array()) return tags;
    for (const json &entry : list) tags << models::textForm(&entry).trimmed();
    return tags;
}

json valueOf(const json &object, const char *key) {
    const json *v = models::member(object, key);
    return v ? *v : json();
}

} // namespace

Notice Notice::fromJson(const json &object) {
    Notice n;
    n.id = valueOf(object, "id");
    n.title = models::textAt(object, "title");
    n.content = models::textAt(object, "content");
    const json *show = models::member(object, "show");
    n.shown = show && ((show->is_boolean() && show->get<bool>()) || (show->is_number() && show->get<double>() == 1));
    n.tags = tagsOf(models::member(object, "tags"));
    n.createdAt = valueOf(object, "created_at");
    n.updatedAt = valueOf(object, "updated_at");
    return n;
}

// Id 7 updated at 1700000000 gives "7:1700000000"; without an update time the creation time takes
// its place.
QString Notice::seenKey() const {
    const QString idText = id.is_null() ? QStringLiteral("null") : models::textForm(&id);
    const json &stamp = !updatedAt.is_null() ? updatedAt : createdAt;
    return idText + QLatin1Char(':') + models::textForm(&stamp);
}

bool Notice::isPopup() const { return tags.contains(QString::fromUtf8(kPopupTag)); }
