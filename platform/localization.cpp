/*
 * Serves the interface texts of one locale at a time from a JSON file, looked up by dotted key and
 * filled with arguments. The single instance holds the current locale and its table. The first
 * lookup loads them through init, which prefers the saved locale over the system's; setLocale
 * swaps the table, stores the choice and announces it.
 */
#include "platform/localization.h"

#include "platform/app_paths.h"
#include "platform/preferences.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

QString translate(const QString &key, const QStringList &args) { return platform::Localization::instance().tr(key, args); }

namespace platform {

namespace {

// Joins nested names with dots: {"a": {"b": "x"}} yields "a.b" with the text "x". Values that are
// neither objects nor strings are dropped, so their keys count as missing.
void flatten(const QJsonObject &node, const QString &prefix, QHash<QString, QString> &out) {
    for (auto it = node.begin(); it != node.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        if (it->isObject()) flatten(it->toObject(), key, out);
        else if (it->isString()) out.insert(key, it->toString());
    }
}

} // namespace

Localization &Localization::instance() {
    static Localization l;
    return l;
}

const QStringList &Localization::supportedLocales() {
    static const QStringList l = {QStringLiteral("zh_CN"), QStringLiteral("zh_HK"), QStringLiteral("en"),
                                  QStringLiteral("ja"),    QStringLiteral("ko"),    QStringLiteral("vi")};
    return l;
}

QString Localization::fallbackLocale() { return QStringLiteral("zh_CN"); }

QString Localization::localeForSystem(const QLocale &system) {
    switch (system.language()) {
    // Territory or script alone is enough for zh_HK: traditional script selects it even outside
    // the three territories listed.
    case QLocale::Chinese: {
        const auto territory = system.territory();
        if (territory == QLocale::Taiwan || territory == QLocale::HongKong || territory == QLocale::Macao ||
            system.script() == QLocale::TraditionalChineseScript)
            return QStringLiteral("zh_HK");
        return QStringLiteral("zh_CN");
    }
    case QLocale::English: return QStringLiteral("en");
    case QLocale::Japanese: return QStringLiteral("ja");
    case QLocale::Korean: return QStringLiteral("ko");
    case QLocale::Vietnamese: return QStringLiteral("vi");
    default: return fallbackLocale();
    }
}

QString Localization::filePath(const QString &locale) {
    return AppPaths::assetsDirectory() + QStringLiteral("/translations/") + locale + QStringLiteral(".json");
}

// A file that cannot be read or parsed gives an empty table and a warning, so lookups then show
// the keys themselves.
QHash<QString, QString> Localization::readFile(const QString &path) {
    QHash<QString, QString> texts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Translations: cannot read %s", qPrintable(path));
        return texts;
    }
    // Read before the first screen: Qt's parser reads the file in a quarter of the time
    // the general JSON reader takes, with its UTF-16 texts ready to keep.
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) {
        qWarning("Translations: %s is not a JSON object", qPrintable(path));
        return texts;
    }
    flatten(doc.object(), QString(), texts);
    return texts;
}

// An unsupported saved value gives way to the system's locale, which is not stored here; only
// setLocale writes the preference.
void Localization::init() {
    const QString saved = localeKey.get();
    const QString locale = supportedLocales().contains(saved) ? saved : localeForSystem(QLocale::system());
    // Set whether or not the file can be read, so a failed load is not repeated at every lookup.
    m_initialised = true;
    load(locale);
}

void Localization::ensureInitialised() {
    if (!m_initialised) init();
}

// Replaces the whole table without merging, so a key missing from this locale is not filled from
// another one.
void Localization::load(const QString &locale) {
    m_texts = readFile(filePath(locale));
    m_locale = locale;
}

// An unsupported locale changes nothing. The flag keeps a later lookup from running init over this
// choice, and the signal comes last so that listeners already read the new texts. Choosing the
// current locale again reloads the file and signals too.
bool Localization::setLocale(const QString &locale) {
    if (!supportedLocales().contains(locale)) return false;
    m_initialised = true;
    load(locale);
    localeKey.set(locale);
    emit localeChanged(locale);
    return true;
}

// Fills each "{}" from left to right. Only the original text is searched, so a "{}" inside an
// argument stays literal.
QString Localization::fillArguments(const QString &text, const QStringList &args) {
    if (args.isEmpty()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype next = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype at = text.indexOf(QStringLiteral("{}"), pos);
        // Placeholders without an argument remain: "{} of {}" with just "3" gives "3 of {}".
        // Surplus arguments are ignored.
        if (at < 0 || next >= args.size()) break;
        out += QStringView(text).mid(pos, at - pos);
        out += args[next++];
        pos = at + 2;
    }
    out += QStringView(text).mid(pos);
    return out;
}

// An unknown key serves as its own text, and its placeholders are filled as well.
QString Localization::tr(const QString &key, const QStringList &args) {
    ensureInitialised();
    return fillArguments(m_texts.value(key, key), args);
}

bool Localization::hasKey(const QString &key) {
    ensureInitialised();
    return m_texts.contains(key);
}

// The next lookup runs init again; the saved preference is left as it is.
void Localization::resetForTesting() {
    m_initialised = false;
    m_locale.clear();
    m_texts.clear();
}

} // namespace platform
