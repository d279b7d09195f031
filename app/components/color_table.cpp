/*
 * Builds a flat list of text and background pairs for one theme, each with the contrast ratio it
 * has to reach. Pairs that depend on what lies beneath are made once for each surface; fills that
 * bring their own background follow once each. Translucent colours are flattened on the way in, so
 * a reader of the list can compare the two colours directly. Nothing is measured here: the ratios
 * are only recorded.
 */
#include "components/color_table.h"

#include "components/plan_content.h"
#include "components/rate_chip.h"
#include "components/toast_widget.h"

// The list holds 85 pairs: 21 for each of the three surfaces, then 22 that stand on a fill of
// their own.
std::vector<ColorPair> colorTable(const AppTheme &t) {
    using Accent = AppTheme::Accent;
    std::vector<ColorPair> pairs;
    // `under` has to be opaque already, as it is stored unchanged; only `text` is flattened here,
    // over it. Callers with a translucent fill composite it onto its surface first.
    auto add = [&](const QString &what, const QColor &text, const QColor &under, double ratio = AppTheme::kMinTextContrast) {
        pairs.push_back({what, AppTheme::composite(text, under), under, ratio});
    };
    // Both loops over the hues read this list, so one more hue adds seven pairs: a text and a chip
    // on each of three surfaces, and a text on its own fill.
    const std::pair<QString, Accent> accents[] = {{QStringLiteral("green"), Accent::green},   {QStringLiteral("amber"), Accent::amber},
                                                  {QStringLiteral("blue"), Accent::blue},     {QStringLiteral("red"), Accent::red},
                                                  {QStringLiteral("purple"), Accent::purple}, {QStringLiteral("grey"), Accent::grey}};
    const std::pair<QString, QColor> surfaces[] = {
        {QStringLiteral("page"), t.background}, {QStringLiteral("card"), t.surface}, {QStringLiteral("row"), t.surfaceVariant}};

    for (const auto &[name, surface] : surfaces) {
        add(QStringLiteral("text on ") + name, t.onSurface, surface);
        add(QStringLiteral("muted text on ") + name, t.onSurfaceMuted, surface);
        add(QStringLiteral("primary text on ") + name, t.primaryText, surface);
        add(QStringLiteral("error text on ") + name, t.error, surface);
        add(QStringLiteral("focus ring on ") + name, t.focusRing, surface, AppTheme::kMinLargeContrast);
        // A faint fill (a track of choices, an unchosen chip) under plain texts.
        const QColor faint = AppTheme::composite(t.faintFill(), surface);
        add(QStringLiteral("text on a faint fill on ") + name, t.onSurface, faint);
        add(QStringLiteral("muted text on a faint fill on ") + name, t.onSurfaceMuted, faint);
        // The rate chip, small and painted: held higher, see kMinSmallTextContrast.
        add(QStringLiteral("rate chip on ") + name, RateChip::textColor(t, surface), AppTheme::composite(RateChip::fillColor(t), surface),
            AppTheme::kMinSmallTextContrast);
        // Chips: a tint of their hue under a shade of it.
        const AppTheme::Tint primaryTint = t.tint(t.primary);
        // The tint's text is chosen without knowing the surface, while the fill seen under it
        // changes with each one, so the same text has to hold on all three.
        add(QStringLiteral("primary chip on ") + name, primaryTint.text, AppTheme::composite(primaryTint.fill, surface));
        for (const auto &[hue, accent] : accents) {
            add(hue + QStringLiteral(" text on ") + name, t.textIn(AppTheme::accent(accent)), surface);
            const AppTheme::Tint tint = t.tint(AppTheme::accent(accent));
            add(hue + QStringLiteral(" chip on ") + name, tint.text, AppTheme::composite(tint.fill, surface));
        }
    }

    // The selected segment's thumb of a choice of segments, on a card.
    const QColor thumb = t.dark ? AppTheme::composite(QColor(255, 255, 255, 38), AppTheme::composite(t.faintFill(), t.surface)) : t.surface;
    // In the dark theme the thumb is two layers, white at alpha 38 over the faint fill over the
    // card; in the light theme it is the card's plain colour.
    add(QStringLiteral("text on a segment's thumb"), t.onSurface, thumb);

    // Filled buttons and choices, at rest, hovered and pressed.
    add(QStringLiteral("filled button"), t.onPrimary, t.primary);
    add(QStringLiteral("filled button hovered"), t.onPrimary, t.primaryHover());
    add(QStringLiteral("filled button pressed"), t.onPrimary, t.primaryPressed());
    add(QStringLiteral("danger button"), t.onError, t.error);
    // darker(112) divides the colour's brightness value by 1.12, so 224 becomes 200.
    add(QStringLiteral("danger button pressed"), t.onError, t.error.darker(112));
    // Here the hue is the background, at full strength, and the text is picked to suit it.
    for (const auto &[hue, accent] : accents)
        add(QStringLiteral("text on a ") + hue + QStringLiteral(" fill"), AppTheme::textOn(AppTheme::accent(accent)), AppTheme::accent(accent));

    // The focus ring's inner line along a control of its own fill.
    for (const auto &[what, fill] : {std::pair{QStringLiteral("filled button"), t.primary}, {QStringLiteral("filled button hovered"), t.primaryHover()},
                                     {QStringLiteral("filled button pressed"), t.primaryPressed()}, {QStringLiteral("danger button"), t.error}})
        add(QStringLiteral("focus ring along a ") + what, t.focusRingOn(fill), fill, AppTheme::kMinLargeContrast);

    // A plan's features and headings on its card.
    add(QStringLiteral("plan feature"), RichContent::featureText(t.dark), t.surface);
    add(QStringLiteral("plan heading"), RichContent::headingText(t.dark), t.surface);

    // Toasts, each kind on its own background.
    for (const ToastKind kind : {ToastKind::success, ToastKind::error, ToastKind::info, ToastKind::warning}) {
        const auto [text, background] = ToastWidget::colors(kind, t.dark);
        // The name carries the kind's number, so a new order in ToastKind renames these pairs.
        add(QStringLiteral("toast %1").arg(int(kind)), text, background);
    }
    return pairs;
}
