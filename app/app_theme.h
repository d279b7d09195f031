#pragma once
// The application's light and dark themes, both derived from one seed colour.

#include <QColor>
#include <QPalette>
#include <QString>

#include <vector>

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
    // The primary colour as text and marks on the page and its surfaces (text buttons,
    // links), and the ring around the widget with the keyboard focus.
    QColor primaryText;
    QColor focusRing;
    int buttonRadius = 12;

    bool operator==(const AppTheme &) const = default;

    // The colour of secondary text: the muted one, or the plain one where the theme has
    // none.
    QColor mutedText() const { return onSurfaceMuted.isValid() ? onSurfaceMuted : onSurface; }

    // Derives the theme of one brightness from the seed.
    static AppTheme fromSeed(const QColor &seed, bool dark);

    // A faint translucent fill under texts in the plain text colours (a track of choices,
    // an unchosen chip).
    QColor faintFill() const;
    // The filled button's fill while hovered and while pressed: lighter under dark text,
    // darker under light text, so its text reads on both.
    QColor primaryHover() const;
    QColor primaryPressed() const;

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
    // Large text (24 px, or 19 px bold, and above) and marks that are no text (the focus
    // ring) need less.
    static constexpr double kMinLargeContrast = 3.0;
    // Small painted labels (a tab's label, a chip's) aim higher: a renderer that leaves
    // the cores of thin glyphs lighter than their colour still shows them at 4.5:1.
    static constexpr double kMinSmallTextContrast = 7.0;

    // The hues the screens mark a state with (an order's status, a rule's action, a
    // reward); text in them goes through textIn, tint or textOn, never the hue itself.
    enum class Accent { green, amber, blue, red, purple, grey };
    static QColor accent(Accent accent);
    // `hue` as text on the page, a card and a sheet: a shade of it that reads there.
    QColor textIn(const QColor &hue) const;
    // A chip of `hue`: a faint fill of it with its text in a shade that reads on it.
    struct Tint {
        QColor fill; // translucent, laid over the card or the page
        QColor text;
    };
    Tint tint(const QColor &hue) const;
    // Text on a solid fill: white where white reads, else a deep shade of the fill.
    static QColor textOn(const QColor &fill);
    // The focus ring's inner line along a control of `fill`: the ring's colour where it
    // stands out from the fill at 3:1, else the nearest shade of it that does. The ring
    // itself stands out from the surfaces around the control.
    QColor focusRingOn(const QColor &fill) const;
    // The surfaces texts stand on: the page, a card, a faint row, a sheet.
    std::vector<QColor> textSurfaces() const;

    // The theme in use (light until the root view applies one).
    static const AppTheme &current();
    static void setCurrent(const AppTheme &theme);
};
