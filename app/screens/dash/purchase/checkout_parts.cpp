/*
 * Builds the small widgets of the payment sheets from plain labels, layouts and the current theme.
 * Colours are read when a widget is made and fixed in its style sheet or pixmap, so a theme change
 * reaches it only when it is built again. Apart from plainLabel(), which takes a parent, the
 * builders return widgets without one, and the caller has to place them in a layout or delete
 * them.
 */
#include "screens/dash/purchase/checkout_parts.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/choice_frame.h"
#include "components/icons.h"
#include "components/pressable.h"
#include "components/radio_mark.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace checkout_parts {

namespace {

// The raw colour; drawing code takes green(), which fits it to the sheet's surface.
const QColor kGreen(0x22, 0xB8, 0x3D);

// The payment mark of a method row: a card in the primary colour.
QLabel *paymentIcon() {
    auto *icon = new QLabel();
    icon->setFixedSize(24, 24);
    icon->setPixmap(icons::make(icons::Icon::card, AppTheme::current().primary, 24).pixmap(24, 24));
    return icon;
}

} // namespace

QColor green() { return AppTheme::legible(kGreen, sheetSurface(AppTheme::current())); }

QColor secondaryText() { return AppTheme::current().onSurfaceMuted; }

QLabel *plainLabel(const QString &text, int pixels, bool bold, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // Method names and fee notes come in as data, and a QLabel left to itself would render text
    // that looks like markup.
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(color)));
    return label;
}

QLabel *sectionLabel(const QString &text) {
    auto *label = plainLabel(text, 12, false, secondaryText());
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(f);
    label->setContentsMargins(0, 8, 0, 0);
    return label;
}

// The value label starts empty and is handed out through `value`, which must not be null; the row
// owns it. With both flags set the text is bold and green.
QWidget *priceRow(const QString &label, QLabel **value, bool highlight, bool isBold) {
    const AppTheme &t = AppTheme::current();
    auto *row = new QWidget();
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->addWidget(plainLabel(label, 14, false, secondaryText()), 1);
    *value = plainLabel(QString(), isBold ? 17 : 14, isBold, highlight ? green() : t.onSurface);
    (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(*value);
    return row;
}

QWidget *divider() {
    auto *line = new QWidget();
    line->setFixedHeight(1);
    QColor c = AppTheme::current().outline;
    c.setAlphaF(AppTheme::current().dark ? 0.3f : 0.2f);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(cssColor(c)));
    return line;
}

MethodRow methodRow(const QString &name, const QString &feeNote, std::function<void()> onTap) {
    const AppTheme &t = AppTheme::current();
    auto *box = new ChoiceFrame();
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(14, 10, 14, 10);
    h->setSpacing(12);
    h->addWidget(paymentIcon());
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = plainLabel(name, 15, false, t.onSurface);
    title->setWordWrap(true);
    texts->addWidget(title);
    if (!feeNote.isEmpty()) texts->addWidget(plainLabel(feeNote, 12, false, secondaryText()));
    h->addLayout(texts, 1);
    auto *radio = new RadioMark();
    h->addWidget(radio);
    MethodRow row;
    row.press = new Pressable(box, std::move(onTap));
    // The callback keeps bare pointers to the frame and the radio mark, so it must not be called
    // once the row's widgets are deleted.
    row.setChosen = [box, radio](bool chosen) {
        box->setChosen(chosen);
        radio->setChecked(chosen);
    };
    return row;
}

} // namespace checkout_parts
