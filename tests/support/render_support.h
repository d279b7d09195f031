#pragma once
// Shared set-up of the tests that render screens to PNG files: the application's
// theme, light or dark, and the folder the pictures go to (QELM_SCREENS_DIR, else a
// folder of the test's own).

#include "app_theme.h"
#include "main.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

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

// The contrast ratio of two opaque colours by the WCAG 2 formula: (L1 + 0.05) / (L2 +
// 0.05) of their relative luminances, the lighter one first (1 to 21).
inline double contrastRatio(const QColor &a, const QColor &b) {
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well the text in `box` of `image` reads: the contrast of its most distinct pixel
// (a glyph's solid core) with the colour that covers most of the box (the fill).
inline double inkContrast(const QImage &image, const QRect &box) {
    std::map<QRgb, int> counts;
    const QRect r = box & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y)];
    if (counts.empty()) return 1.0;
    const QColor fill(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first);
    double best = 1.0;
    for (const auto &[rgb, n] : counts) best = std::max(best, contrastRatio(QColor(rgb), fill));
    return best;
}

inline QString outDir(const QString &fallback) {
    const QString dir = qEnvironmentVariable("QELM_SCREENS_DIR", fallback);
    QDir().mkpath(dir);
    return dir;
}

// Lets pending layouts settle (one can raise another a level up), then writes a picture
// of `window` as <name>_light.png or <name>_dark.png into outDir(fallback).
inline bool saveGrab(QWidget &window, const QString &fallback, const QString &name, bool dark) {
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    const QImage image = window.grab().toImage();
    if (image.isNull()) return false;
    return image.save(outDir(fallback) + QLatin1Char('/') + name + (dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
}

} // namespace render
