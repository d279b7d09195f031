#include "screens/dash/purchase/checkout_parts.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/pressable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace checkout_parts {

namespace {

const QColor kGreen(0x22, 0xB8, 0x3D);

// A radio mark: a ring, filled in the primary colour with a white dot when chosen.
class RadioMark : public QWidget {
public:
    explicit RadioMark(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(22, 22); }
    void setChecked(bool checked) {
        m_checked = checked;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (m_checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.primary);
            p.drawEllipse(r);
            p.setBrush(Qt::white);
            p.drawEllipse(r.center(), 3.5, 3.5);
        } else {
            p.setPen(QPen(t.outline, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r);
        }
    }

private:
    bool m_checked = false;
};

// The frame of a payment-method row: outlined faintly, or tinted and outlined in the
// primary colour when the method is chosen.
class MethodBox : public QWidget {
public:
    MethodBox() = default;
    void setChosen(bool chosen) {
        m_chosen = chosen;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = t.primary;
        tint.setAlphaF(t.dark ? 0.16f : 0.07f);
        QColor border = t.outline;
        border.setAlphaF(t.dark ? 0.35f : 0.25f);
        p.setPen(QPen(m_chosen ? t.primary : border, 1.5));
        p.setBrush(m_chosen ? QBrush(tint) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }

private:
    bool m_chosen = false;
};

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
    auto *box = new MethodBox();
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
    row.setChosen = [box, radio](bool chosen) {
        box->setChosen(chosen);
        radio->setChecked(chosen);
    };
    return row;
}

} // namespace checkout_parts
