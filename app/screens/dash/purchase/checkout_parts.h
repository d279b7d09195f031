#pragma once
// The drawing the buy sheet and the deposit sheet share, so both read alike: the small
// caption over a section, a row of a label and its price (highlighted in green, or bold
// for a total), the thin divider, and a payment method's row (a payment icon, the name,
// its fee line and a radio mark; the chosen row tinted and outlined in the primary
// colour).

#include <QColor>
#include <QString>

#include <functional>

class Pressable;
class QLabel;
class QWidget;

namespace checkout_parts {

QLabel *plainLabel(const QString &text, int pixels, bool bold, const QColor &color, QWidget *parent = nullptr);
QLabel *sectionLabel(const QString &text);
// `highlight`: the value in green, legible on the sheet; `isBold`: bold, larger, in the
// main text colour.
QWidget *priceRow(const QString &label, QLabel **value, bool highlight = false, bool isBold = false);
QWidget *divider();
// The green of a highlighted value and of an accepted coupon's mark.
QColor green();
// The muted text colour of captions and notes.
QColor secondaryText();

struct MethodRow {
    Pressable *press = nullptr;
    // Shows whether the method is the chosen one.
    std::function<void(bool)> setChosen;
};
// `feeNote` is the method's fee line (none when empty).
MethodRow methodRow(const QString &name, const QString &feeNote, std::function<void()> onTap);

} // namespace checkout_parts
