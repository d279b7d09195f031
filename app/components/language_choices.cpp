/*
 * Maps a locale to its display name and flag through one fixed table. Both lookups share the same
 * exact match and differ in what they give for a locale outside the table: a language tag or
 * nothing.
 */
#include "components/language_choices.h"

const std::vector<LanguageChoice> &languageChoices() {
    // Built on the first call and never changed, so pointers to its rows stay valid.
    static const std::vector<LanguageChoice> table{
        {QStringLiteral("zh_CN"), QStringLiteral("简体中文"), QStringLiteral("cn")},
        {QStringLiteral("zh_HK"), QStringLiteral("繁體中文"), QStringLiteral("hk")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("us")},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("jp")},
        {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("kr")},
        {QStringLiteral("vi"), QStringLiteral("Tiếng Việt"), QStringLiteral("vn")},
    };
    return table;
}

namespace {

// Language and country must both match: "en_US" is not the row of "en".
const LanguageChoice *choiceOf(const QString &locale) {
    for (const LanguageChoice &c : languageChoices())
        if (c.locale == locale) return &c;
    return nullptr;
}

} // namespace

QString localeName(const QString &locale) {
    if (const LanguageChoice *c = choiceOf(locale)) return c->nativeName;
    QString tag = locale;
    // "en_US" becomes "en-US"; "zh" has no underscore and stays as it is.
    return tag.replace(QLatin1Char('_'), QLatin1Char('-'));
}

std::optional<QString> localeFlagAsset(const QString &locale) {
    // The flag code is not the locale: "ja" gives "assets/flags/jp.svg".
    if (const LanguageChoice *c = choiceOf(locale)) return QStringLiteral("assets/flags/") + c->flagCode + QStringLiteral(".svg");
    return std::nullopt;
}
