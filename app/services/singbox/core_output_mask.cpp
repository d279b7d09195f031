/*
 * Collects the secret texts of a JSON configuration and blanks them out of other text. The two
 * steps share one rule: the list is ordered longest first, and the replacement relies on that
 * order.
 */
#include "services/singbox/core_output_mask.h"

#include "platform/json_parse.h"
#include "platform/secret_mask.h"

#include <nlohmann/json.hpp>

#include <algorithm>

QStringList CoreOutputMask::secretsOf(const QString &documentText) {
    const std::optional<nlohmann::json> document = platform::parseJson(documentText.toStdString());
    QStringList secrets;
    if (!document) return secrets;
    std::vector<std::string> found;
    platform::collectConfigSecrets(*document, found);
    for (const std::string &secret : found) secrets << QString::fromStdString(secret);
    secrets.removeDuplicates();
    // A secret that contains another is replaced as a whole.
    std::stable_sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

QString CoreOutputMask::mask(QString text, const QStringList &secrets) {
    // With "abcdef" ahead of "abc", "abcdef" becomes "***"; the other order would leave "***def".
    // An empty secret is skipped, since it would match between all characters.
    for (const QString &secret : secrets)
        if (!secret.isEmpty()) text.replace(secret, QStringLiteral("***"));
    return text;
}

QString CoreOutputMask::maskFor(const QString &text, const QString &documentText) {
    return mask(text, secretsOf(documentText));
}
