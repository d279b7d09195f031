#pragma once
// Translations: one JSON file per locale under <assets>/translations, keys dotted
// "<area>.<name>" (nested objects or flat keys), positional arguments "{}" filled in
// order. Supported locales, in order: zh_CN, zh_HK, en, ja, ko, vi; the fallback is
// zh_CN. The chosen locale is kept in the preferences under "locale". A key missing in
// the current locale's file gives the key itself; the fallback file is not consulted.

#include "platform/preferences.h"

#include <QHash>
#include <QLocale>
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

    // Where the chosen locale is kept.
    static inline const PrefKey<QString> localeKey{"locale"};

    static const QStringList &supportedLocales();
    static QString fallbackLocale();
    // The supported locale for a system locale: Chinese of Taiwan, Hong Kong, Macau or
    // in traditional script gives zh_HK, other Chinese zh_CN; English, Japanese, Korean
    // and Vietnamese give en, ja, ko and vi; anything else the fallback.
    static QString localeForSystem(const QLocale &system);

    // Restores the saved locale (or the system's, or the fallback) and loads its file.
    // The first translation also does this when nobody called it.
    void init();
    QString currentLocale() const { return m_locale; }
    // Switches to and remembers the locale; unknown locales are refused.
    bool setLocale(const QString &locale);

    QString tr(const QString &key, const QStringList &args = {});
    bool hasKey(const QString &key);

    // Fills each "{}" of `text` with the next argument; extra "{}" stay, extra
    // arguments are ignored, and an argument's own text is never filled again.
    static QString fillArguments(const QString &text, const QStringList &args);
    // The dotted keys and texts of one translation file (empty when unreadable).
    static QHash<QString, QString> readFile(const QString &path);
    static QString filePath(const QString &locale);

    // Forgets the locale and the loaded texts; the next use initialises again.
    void resetForTesting();

signals:
    void localeChanged(const QString &locale);

private:
    void ensureInitialised();
    void load(const QString &locale);
    bool m_initialised = false;
    QString m_locale;
    QHash<QString, QString> m_texts;
};

} // namespace platform
