/*
 * Translates the theme choice between its stored name and the enum, with load and set both pushing
 * into one notifier, which signals only when the value differs.
 */
#include "services/theme_prefs.h"

#include "preference_keys.h"

ThemeNotifier &ThemePrefs::themeNotifier() {
    static ThemeNotifier n;
    return n;
}

QString ThemePrefs::modeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
    }
    // Placed after the switch so that a value outside the enum still gets a name.
    return QStringLiteral("system");
}

QCoro::Task<void> ThemePrefs::load() {
    const QString stored = prefs::themeMode.get();
    ThemeMode mode = ThemeMode::system;
    if (stored == QLatin1String("light")) {
        mode = ThemeMode::light;
    } else if (stored == QLatin1String("dark")) {
        mode = ThemeMode::dark;
    }
    themeNotifier().setValue(mode);
    co_return;
}

QCoro::Task<void> ThemePrefs::set(ThemeMode mode) {
    themeNotifier().setValue(mode);
    prefs::themeMode.set(modeName(mode));
    co_return;
}

void ThemePrefs::resetForTesting() { themeNotifier().setValue(ThemeMode::system); }
