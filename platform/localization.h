#pragma once
// Translations: one JSON file per locale under <assets>/translations, keys dotted
// "<area>.<name>" (nested objects or flat keys), positional arguments "{}" filled in
// order. Supported locales, in order: zh_CN, zh_HK, en, ja, ko, vi; the fallback is
// zh_CN. The chosen locale is kept in the preferences under "locale". A key missing in
// the current locale's file gives the key itself; the fallback file is not consulted.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Marks a text as a translation key where it is stored before being translated, so
// the coverage test finds it: TR_KEY("app.initializing").
#define TR_KEY(key) QStringLiteral(key)

// The translation of `key` in the current locale, with "{}" replaced by `args` in order.
QString translate(const QString &key, const QStringList &args = {});

namespace platform {

class Localization : public QObject {
    Q_OBJECT
public:
    static Localization &instance();

    static const QStringList &supportedLocales();
    static QString fallbackLocale();

    // Restores the saved locale (or the system's, or the fallback) and loads its file.
    void init();
    QString currentLocale() const { return m_locale; }
    // Switches and remembers the locale; unknown locales are refused.
    bool setLocale(const QString &locale);

    QString tr(const QString &key, const QStringList &args = {}) const;
    bool hasKey(const QString &key) const;

signals:
    void localeChanged(const QString &locale);

private:
    bool load(const QString &locale);
    QString m_locale;
    QHash<QString, QString> m_texts;
};

} // namespace platform
