#pragma once
// The application's light and dark themes, both derived from one seed colour.

#include <QColor>
#include <QPalette>
#include <QString>

// The seed colour from a "#RRGGBB" or "#AARRGGBB" text: "FF" is put in front of the
// digits and the low 32 bits give alpha, red, green and blue, so eight digits keep
// their own alpha. A text that is not hexadecimal gives `fallback`.
QColor parseSeedColor(const QString &text, QColor fallback = QColor(0x22, 0xB8, 0x3D));

// A colour as style-sheet text: "#rrggbb", or "rgba(r,g,b,a)" when translucent.
QString cssColor(const QColor &color);

struct AppTheme {
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor background; // page background
    QColor surface;    // cards, sheets
    QColor surfaceVariant;
    QColor onSurface;
    QColor onSurfaceMuted;
    QColor outline;
    QColor error;
    QColor onError;
    int buttonRadius = 12;

    bool operator==(const AppTheme &) const = default;

    // The colour of secondary text: the muted one, or the plain one where the theme has
    // none.
    QColor mutedText() const { return onSurfaceMuted.isValid() ? onSurfaceMuted : onSurface; }

    // Derives the theme of one brightness from the seed.
    static AppTheme fromSeed(const QColor &seed, bool dark);

    QPalette palette() const;
    // Widget styles: pages, buttons (filled, outlined, danger) with the button radius.
    QString styleSheet() const;

    // Text contrast: the WCAG ratio of two opaque colours (1 to 21); `top` laid over
    // `below` by its alpha; and `wanted` made darker or lighter (keeping its hue) until
    // it reads at `minRatio` or more on `surface`.
    static constexpr double kMinTextContrast = 4.5;
    static double contrastRatio(const QColor &a, const QColor &b);
    static QColor composite(const QColor &top, const QColor &below);
    static QColor legible(const QColor &wanted, const QColor &surface, double minRatio = kMinTextContrast);

    // The theme in use (light until the root view applies one).
    static const AppTheme &current();
    static void setCurrent(const AppTheme &theme);
};
