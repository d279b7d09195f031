#include "app_theme.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

QColor parseSeedColor(const QString &text, QColor fallback) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#'))) digits.remove(0, 1);
    bool ok = false;
    const qulonglong value = (QStringLiteral("FF") + digits).toULongLong(&ok, 16);
    if (!ok || digits.isEmpty()) return fallback;
    const quint32 argb = quint32(value & 0xFFFFFFFFull);
    return QColor::fromRgba(argb);
}

namespace {

QColor tone(const QColor &seed, double lightness, double saturationFactor) {
    const QColor hsl = seed.toHsl();
    const double h = std::max(0.0, double(hsl.hslHueF()));
    const double s = std::clamp(double(hsl.hslSaturationF()) * saturationFactor, 0.0, 1.0);
    return QColor::fromHslF(float(h), float(s), float(std::clamp(lightness, 0.0, 1.0)));
}

// WCAG relative luminance of an opaque colour.
double relativeLuminance(const QColor &c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// `wanted`, or the nearest shade of it that reads at `minRatio` on every one of
// `surfaces` (all light or all dark, so one direction serves them all).
QColor legibleOnAll(QColor wanted, const std::vector<QColor> &surfaces, double minRatio) {
    for (int pass = 0; pass < 3; ++pass) {
        bool changed = false;
        for (const QColor &surface : surfaces) {
            const QColor shade = AppTheme::legible(wanted, surface, minRatio);
            if (shade != wanted) {
                wanted = shade;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return wanted;
}

QString css(const QColor &c) {
    if (c.alpha() == 255) return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

AppTheme &currentTheme() {
    static AppTheme t = AppTheme::fromSeed(QColor(0x22, 0xB8, 0x3D), false);
    return t;
}

} // namespace

AppTheme AppTheme::fromSeed(const QColor &seed, bool dark) {
    AppTheme t;
    t.dark = dark;
    t.primary = seed;
    if (dark) {
        t.primaryContainer = tone(seed, 0.24, 0.6);
        t.background = QColor(0xFF121212);
        t.surface = tone(seed, 0.11, 0.12);
        t.surfaceVariant = tone(seed, 0.16, 0.14);
        t.onSurface = tone(seed, 0.91, 0.10);
        t.onSurfaceMuted = tone(seed, 0.70, 0.10);
        t.outline = tone(seed, 0.38, 0.12);
        t.error = QColor(0xFFF2B8B5);
        t.onError = QColor(0xFF601410);
    } else {
        t.primaryContainer = tone(seed, 0.90, 0.7);
        t.background = QColor(0xFFF2F2F7);
        t.surface = QColor(0xFFFFFFFF);
        t.surfaceVariant = tone(seed, 0.95, 0.35);
        t.onSurface = tone(seed, 0.11, 0.15);
        t.onSurfaceMuted = tone(seed, 0.38, 0.10);
        t.outline = tone(seed, 0.72, 0.15);
        t.error = QColor(0xFFB3261E);
        t.onError = QColor(0xFFFFFFFF);
    }
    // The filled button's text reads on its fill; hovered and pressed, the fill moves
    // away from the text (primaryHover), so it reads there too.
    const QColor opaque(seed.rgb());
    t.onPrimary = textOn(opaque);
    const std::vector<QColor> surfaces = t.textSurfaces();
    t.primaryText = legibleOnAll(dark ? opaque : tone(seed, 0.30, 1.0), surfaces, kMinTextContrast);
    t.focusRing = legibleOnAll(opaque, surfaces, kMinLargeContrast);
    return t;
}

QColor AppTheme::faintFill() const {
    QColor c = outline;
    c.setAlphaF(dark ? 0.2f : 0.12f);
    return c;
}

QColor AppTheme::primaryHover() const {
    const QColor fill(primary.rgb());
    const bool lightText = relativeLuminance(onPrimary) > relativeLuminance(fill);
    return lightText ? fill.darker(dark ? 110 : 106) : fill.lighter(dark ? 115 : 106);
}

QColor AppTheme::primaryPressed() const {
    const QColor fill(primary.rgb());
    const bool lightText = relativeLuminance(onPrimary) > relativeLuminance(fill);
    return lightText ? fill.darker(115) : fill.lighter(112);
}

std::vector<QColor> AppTheme::textSurfaces() const {
    return {background, surface, surfaceVariant};
}

QColor AppTheme::accent(Accent accent) {
    switch (accent) {
    case Accent::green: return QColor(0x22, 0xC5, 0x5E);
    case Accent::amber: return QColor(0xF5, 0x9E, 0x0B);
    case Accent::blue: return QColor(0x3B, 0x82, 0xF6);
    case Accent::red: return QColor(0xE0, 0x4B, 0x4B);
    case Accent::purple: return QColor(0xA8, 0x55, 0xF7);
    case Accent::grey: return QColor(0x8E, 0x8E, 0x93);
    }
    return QColor(0x8E, 0x8E, 0x93);
}

QColor AppTheme::textIn(const QColor &hue) const { return legibleOnAll(QColor(hue.rgb()), textSurfaces(), kMinTextContrast); }

AppTheme::Tint AppTheme::tint(const QColor &hue) const {
    QColor fill(hue.rgb());
    fill.setAlphaF(dark ? 0.22f : 0.14f);
    std::vector<QColor> under;
    for (const QColor &s : textSurfaces()) under.push_back(composite(fill, s));
    return {fill, legibleOnAll(QColor(hue.rgb()), under, kMinTextContrast)};
}

QColor AppTheme::textOn(const QColor &fill) {
    const QColor opaque(fill.rgb());
    if (contrastRatio(Qt::white, opaque) >= kMinTextContrast) return QColor(Qt::white);
    // A deep shade of the fill's own hue, darker still where the fill is dark itself.
    return legible(tone(opaque, 0.14, 0.8), opaque, kMinTextContrast);
}

QColor AppTheme::focusRingOn(const QColor &fill) const {
    // A little to spare, so the line still stands out once rounded to whole colour steps.
    return legible(focusRing, QColor(fill.rgb()), kMinLargeContrast + 0.05);
}

QPalette AppTheme::palette() const {
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, surfaceVariant);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::PlaceholderText, onSurfaceMuted);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, onSurface);
    p.setColor(QPalette::Link, primaryText);
    p.setColor(QPalette::Mid, outline);
    p.setColor(QPalette::Disabled, QPalette::Text, onSurfaceMuted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, onSurfaceMuted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, onSurfaceMuted);
    return p;
}

QString AppTheme::styleSheet() const {
    const QString r = QString::number(buttonRadius);
    QString s;
    s += QStringLiteral("QWidget[page=\"true\"] { background: %1; }\n").arg(css(background));
    s += QStringLiteral("QLabel { color: %1; background: transparent; }\n").arg(css(onSurface));
    s += QStringLiteral("QLabel[muted=\"true\"] { color: %1; }\n").arg(css(onSurfaceMuted));
    s += QStringLiteral("QPushButton { border-radius: %1px; padding: 0 16px; min-height: 44px; font-weight: 600; }\n").arg(r);
    s += QStringLiteral("QPushButton[kind=\"filled\"] { background: %1; color: %2; border: none; }\n")
             .arg(css(primary), css(onPrimary));
    s += QStringLiteral("QPushButton[kind=\"filled\"]:hover { background: %1; }\n").arg(css(primaryHover()));
    s += QStringLiteral("QPushButton[kind=\"filled\"]:pressed { background: %1; }\n").arg(css(primaryPressed()));
    s += QStringLiteral("QPushButton[kind=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; }\n")
             .arg(css(onSurface), css(outline));
    s += QStringLiteral("QPushButton[kind=\"outlined\"]:hover { background: %1; }\n").arg(css(surfaceVariant));
    s += QStringLiteral("QPushButton[kind=\"danger\"] { background: %1; color: %2; border: none; }\n")
             .arg(css(error), css(onError));
    s += QStringLiteral("QPushButton[kind=\"danger\"]:pressed { background: %1; }\n").arg(css(error.darker(112)));
    s += QStringLiteral("QPushButton[kind=\"text\"] { background: transparent; color: %1; border: none; }\n")
             .arg(css(primaryText));
    s += QStringLiteral("QScrollArea { background: transparent; border: none; }\n");
    // The keyboard focus shows as one ring around the whole control (components/focus_ring),
    // not as the style's dotted frame around a button's text.
    s += QStringLiteral("QPushButton:focus, QToolButton:focus { outline: none; }\n");
    return s;
}

double AppTheme::contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor AppTheme::composite(const QColor &top, const QColor &below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)), float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

QColor AppTheme::legible(const QColor &wanted, const QColor &surface, double minRatio) {
    const QColor opaque = composite(wanted, surface);
    if (contrastRatio(opaque, surface) >= minRatio) return opaque;
    // Toward black on a light surface, toward white on a dark one, in small steps of
    // lightness; the end of the road (black or white) always reads.
    const bool darken = contrastRatio(Qt::black, surface) >= contrastRatio(Qt::white, surface);
    const QColor hsl = opaque.toHsl();
    const double h = std::max(0.0, double(hsl.hslHueF()));
    const double sat = hsl.hslSaturationF();
    for (double l = hsl.lightnessF(); darken ? l > 0 : l < 1; l += darken ? -0.01 : 0.01) {
        const QColor c = QColor::fromHslF(float(h), float(sat), float(std::clamp(l, 0.0, 1.0)));
        if (contrastRatio(c, surface) >= minRatio) return c;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

const AppTheme &AppTheme::current() { return currentTheme(); }

void AppTheme::setCurrent(const AppTheme &theme) { currentTheme() = theme; }

QString cssColor(const QColor &color) { return css(color); }
