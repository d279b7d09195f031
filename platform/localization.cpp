#include "platform/localization.h"

// Placeholder until the translation files land: every key reads as itself.
QString translate(const QString &key, const QStringList &args) { return platform::Localization::instance().tr(key, args); }

namespace platform {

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

void Localization::init() { m_locale = fallbackLocale(); }

bool Localization::setLocale(const QString &locale) {
    if (!supportedLocales().contains(locale)) return false;
    m_locale = locale;
    emit localeChanged(locale);
    return true;
}

QString Localization::tr(const QString &key, const QStringList &) const { return m_texts.value(key, key); }

bool Localization::hasKey(const QString &key) const { return m_texts.contains(key); }

bool Localization::load(const QString &) { return false; }

} // namespace platform
