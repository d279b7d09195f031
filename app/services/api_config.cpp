/*
 * Reads the panel API's settings, with a table of overrides consulted before the configuration.
 * The prefix, the secret and the encryption switch are worked out afresh at each call through
 * value(), so an override takes effect at once. The User-Agent is different: once built in full it
 * is kept, and later changes to its parts are not seen.
 */
#include "services/api_config.h"

#include "config.h"
#include "services/panel_api.h"

#include "platform/app_paths.h"

#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>

namespace api_config {
namespace {

// An entry holding no value hides the key; a missing entry lets the configuration answer.
QHash<QString, std::optional<QString>> &overrides() {
    static QHash<QString, std::optional<QString>> table;
    return table;
}

// Built at the first request whose version could be read; kept for the process.
std::optional<QString> &userAgentText() {
    static std::optional<QString> text;
    return text;
}

QString osName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QSysInfo::kernelType();
#endif
}

} // namespace

std::optional<QString> value(const QString &key) {
    const auto &table = overrides();
    // Returns a found entry even when it is empty, without falling back to the configuration.
    if (const auto it = table.constFind(key); it != table.constEnd()) return *it;
    return config(key);
}

QString prefix() {
    static const QRegularExpression edges(QStringLiteral("^/+|/+$"));
    QString text = value(QStringLiteral("api_prefix")).value_or(QString::fromLatin1(panel_api::kDefaultApiPrefix));
    // Outer slashes go and inner ones stay: "/api/v1//" gives "api/v1/", and "/" gives "". The
    // default applies only to an unset key, not to an empty one.
    text.remove(edges);
    return text.isEmpty() ? QString() : text + QLatin1Char('/');
}

QString secret() { return value(QStringLiteral("api_secret")).value_or(QString()); }

bool encrypted() { return value(QStringLiteral("api_encrypt")) == QStringLiteral("true") && !secret().isEmpty(); }

QString osVersion() {
    const QString text = QSysInfo::productVersion();
    static const QRegularExpression version(QStringLiteral("(\\d+\\.\\d+(?:\\.\\d+)?)"));
    const auto match = version.match(text);
    // "10.0.22631" is kept whole, while "12" has no dot, does not match and is returned as it is.
    return match.hasMatch() ? match.captured(1) : text;
}

QCoro::Task<QString> userAgent() {
    if (userAgentText()) {
        QString copy = *userAgentText();
        co_return copy;
    }
    const QString word = value(QStringLiteral("ua")).value_or(QStringLiteral("RuvaneClient"));
    const QString version = platform::AppPaths::version();
    // The bare word is not stored, so a later call can still build the full text.
    if (version.isEmpty()) {
        QString bare = word;
        co_return bare;
    }
    QString full = word + QStringLiteral("/v") + version + QLatin1Char(' ') + osName() + QLatin1Char(' ') + osVersion();
    userAgentText() = full;
    co_return full;
}

std::optional<QString> builtUserAgent() { return userAgentText(); }

void setOverrideForTesting(const QString &key, std::optional<QString> v) { overrides().insert(key, std::move(v)); }

void clearOverridesForTesting() { overrides().clear(); }

void setUserAgentForTesting(std::optional<QString> text) { userAgentText() = std::move(text); }

} // namespace api_config
