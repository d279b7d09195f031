#pragma once
// Shared set-up of the tests that render screens to PNG files: the application's
// theme, light or dark, and the folder the pictures go to (QELM_SCREENS_DIR, else a
// folder of the test's own).

#include "app_theme.h"
#include "main.h"

#include <QApplication>
#include <QDir>

namespace render {

inline void applyTheme(bool dark) {
    const AppTheme theme = AppTheme::fromSeed(StartupAppState::seedColor(), dark);
    AppTheme::setCurrent(theme);
    qApp->setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
}

// Back to the light theme without the application style sheet.
inline void resetTheme() {
    applyTheme(false);
    qApp->setStyleSheet(QString());
}

inline QString outDir(const QString &fallback) {
    const QString dir = qEnvironmentVariable("QELM_SCREENS_DIR", fallback);
    QDir().mkpath(dir);
    return dir;
}

} // namespace render
