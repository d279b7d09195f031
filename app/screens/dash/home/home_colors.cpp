/*
 * Derives the home view's palette from an AppTheme in one pass: surfaces are settled first, then
 * text colours are fitted to the surface they will lie on. The state dots skip that fitting. A
 * second method pairs the finished texts with their surfaces, so contrast can be measured on the
 * colours as painted; it reads the fields as they stand and means something only after the palette
 * has been built.
 */
#include "screens/dash/home/home_colors.h"

#include "components/rate_chip.h"

namespace {

// Linear blend per channel: t = 0 gives a, t = 1 gives b. Alpha is not carried over, so the result
// is opaque.
QColor mix(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// Replaces the alpha rather than multiplying it; c is a copy, so the caller's colour stays as it
// was.
QColor faded(QColor c, float alpha) {
    c.setAlphaF(alpha);
    return c;
}

} // namespace

HomeColors HomeColors::of(const AppTheme &t) {
    auto on = [](const QColor &text, const QColor &surface) { return AppTheme::legible(text, surface); };
    HomeColors c;
    c.page = t.background;
    c.card = t.surface;
    // In a light theme the box lies 30% of the way from page to card: channels 0.90 and 1.00 give
    // 0.93.
    c.nodeBox = t.dark ? t.surfaceVariant : mix(t.background, t.surface, 0.3);
    c.tileOff = c.nodeBox;
    // Flattened to an opaque colour because the disabled texts below are fitted against it. At
    // 0.6, a tile channel of 0.50 over a card of 1.00 becomes 0.70.
    c.tileDisabled = AppTheme::composite(faded(c.tileOff, 0.6f), c.card);
    c.tileOn = t.primary;

    c.pageText = on(t.onSurface, c.page);
    c.pageMuted = on(t.onSurfaceMuted, c.page);
    c.cardText = on(t.onSurface, c.card);
    c.cardMuted = on(t.onSurfaceMuted, c.card);
    c.cardError = on(t.error, c.card);
    c.nodeText = on(t.onSurface, c.nodeBox);
    c.nodeMuted = on(t.onSurfaceMuted, c.nodeBox);
    c.latencyGood = on(QColor(0x22, 0xB8, 0x3D), c.nodeBox);
    c.latencyFair = on(QColor(0xF5, 0xA6, 0x23), c.nodeBox);
    c.latencyPoor = on(t.error, c.nodeBox);
    c.chipFill = RateChip::fillColor(t);
    // Fitted from nodeBox, since the chip's fill is translucent and the box shows through it.
    c.chipText = RateChip::textColor(t, c.nodeBox);
    // The theme's colour on the primary one where it reads, else the primary colour
    // itself deepened (or lightened) until it does.
    c.tileOnText = AppTheme::contrastRatio(t.onPrimary, t.primary) >= AppTheme::kMinTextContrast
                       ? t.onPrimary
                       : on(t.primary, t.primary);
    c.tileOffText = on(t.onSurface, c.tileOff);
    c.tileOffMuted = on(t.onSurfaceMuted, c.tileOff);
    c.tileDisabledText = on(t.onSurface, c.tileDisabled);
    c.tileDisabledMuted = on(t.onSurfaceMuted, c.tileDisabled);

    c.dotConnected = QColor(0x22, 0xB8, 0x3D);
    c.dotPending = QColor(0xF5, 0xA6, 0x23);
    c.dotFailed = t.error;
    c.dotStopped = QColor(0x9E, 0x9E, 0x9E);
    return c;
}

// A pair recurs where several texts share it. The chip's fill is laid over nodeBox first, as a
// contrast ratio needs an opaque surface.
std::vector<HomeColors::TextOnSurface> HomeColors::texts() const {
    return {
        {QStringLiteral("title on the page"), pageText, page},
        {QStringLiteral("subtitle on the page"), pageMuted, page},
        {QStringLiteral("connection state on the card"), cardText, card},
        {QStringLiteral("local address and notes on the card"), cardMuted, card},
        {QStringLiteral("start failure on the card"), cardError, card},
        {QStringLiteral("retry button on the card"), cardText, card},
        {QStringLiteral("plan name on the card"), cardText, card},
        {QStringLiteral("expiry and traffic on the card"), cardMuted, card},
        {QStringLiteral("node name in the node box"), nodeText, nodeBox},
        {QStringLiteral("node caption in the node box"), nodeMuted, nodeBox},
        {QStringLiteral("short delay in the node box"), latencyGood, nodeBox},
        {QStringLiteral("middling delay in the node box"), latencyFair, nodeBox},
        {QStringLiteral("long delay in the node box"), latencyPoor, nodeBox},
        {QStringLiteral("rate chip in the node box"), chipText, AppTheme::composite(chipFill, nodeBox)},
        {QStringLiteral("active tile"), tileOnText, tileOn},
        {QStringLiteral("inactive tile's title"), tileOffText, tileOff},
        {QStringLiteral("inactive tile's state"), tileOffMuted, tileOff},
        {QStringLiteral("unusable tile's title"), tileDisabledText, tileDisabled},
        {QStringLiteral("unusable tile's state"), tileDisabledMuted, tileDisabled},
    };
}
