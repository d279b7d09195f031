#include "services/singbox/core_output_mask.h"

#include "platform/json_parse.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using nlohmann::json;

bool isSecretKey(const std::string &key) { return key == "password" || key == "uuid" || key == "secret"; }

void collect(const json &value, QStringList &out) {
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            if (isSecretKey(key) && member.is_string() && !member.get_ref<const std::string &>().empty())
                out << QString::fromStdString(member.get<std::string>());
            else collect(member, out);
        }
    } else if (value.is_array()) {
        for (const json &item : value) collect(item, out);
    }
}

} // namespace

QStringList CoreOutputMask::secretsOf(const QString &documentText) {
    const std::optional<json> document = platform::parseJson(documentText.toStdString());
    QStringList secrets;
    if (!document) return secrets;
    collect(*document, secrets);
    secrets.removeDuplicates();
    // A secret that contains another is replaced as a whole.
    std::stable_sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

QString CoreOutputMask::mask(QString text, const QStringList &secrets) {
    for (const QString &secret : secrets)
        if (!secret.isEmpty()) text.replace(secret, QStringLiteral("***"));
    return text;
}

QString CoreOutputMask::maskFor(const QString &text, const QString &documentText) {
    return mask(text, secretsOf(documentText));
}
