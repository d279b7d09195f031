#pragma once
// The languages offered: each with its locale, its name in itself and its flag picture,
// for the language page and the settings tab's language row.

#include <QString>

#include <optional>
#include <vector>

// One offered language: its locale as the localisation layer names it ("zh_CN", "en"),
// its name in itself and the code of its flag picture.
struct LanguageChoice {
    QString locale;
    QString nativeName;
    QString flagCode;
};

// The offered languages, in the order the localisation layer is set up with.
const std::vector<LanguageChoice> &languageChoices();
// The native name of `locale`; outside the table its language tag ("en-US", "zh").
QString localeName(const QString &locale);
// "assets/flags/<code>.svg" of `locale`; none outside the table.
std::optional<QString> localeFlagAsset(const QString &locale);
