/*
 * Shows an address with a copy and an open button, and scrolls itself into view when the address
 * is new. The constructor builds the widgets; arrange then picks the buttons' direction at each
 * resize and layout request. bringIntoView sets a flag that makes later resizes scroll again until
 * the box has been visible for a moment. keepAddressBox replaces the box when the address changes,
 * and the caller's `shown` text remembers across boxes which address was last brought into view.
 */
#include "components/payment_address_box.h"

#include "app_theme.h"
#include "components/icons.h"
#include "platform/localization.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

PaymentAddressBox::PaymentAddressBox(const QUrl &address, const QString &title, std::function<void()> copy,
                                     std::function<void()> open, QWidget *parent)
    : QWidget(parent), m_address(address.toString(QUrl::FullyEncoded)) {
    const AppTheme &t = AppTheme::current();
    setObjectName(QStringLiteral("paymentAddressBox"));
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    QColor tint = t.primary;
    tint.setAlphaF(t.dark ? 0.16f : 0.07f);
    setStyleSheet(QStringLiteral("#paymentAddressBox{background:%1; border:1px solid %2; border-radius:12px;}")
                      .arg(cssColor(tint), cssColor(t.primary)));
    auto *column = new QVBoxLayout(this);
    // The box's narrowest is with the buttons stacked (minimumSizeHint), whichever way
    // they stand.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(8);

    auto *heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("color:%1; font-size:14px; font-weight:600;").arg(cssColor(t.onSurface)));
    column->addWidget(heading);

    // The whole address as plain text, free to wrap after any character (a link has no
    // blanks to wrap at); the copy button gives it without those break marks.
    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("paymentAddress"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QString shown;
    // One break mark follows each character, so the text doubles: "ab" becomes four characters.
    shown.reserve(m_address.size() * 2);
    for (const QChar c : m_address) shown += c, shown += QChar(0x200B);
    text->setText(shown);
    text->setToolTip(m_address);
    QFont mono = text->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setPixelSize(12);
    text->setFont(mono);
    text->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(t.onSurfaceMuted)));
    column->addWidget(text);

    auto *buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_buttons = buttons;
    buttons->setSpacing(8);
    m_copy = new QPushButton(icons::make(icons::Icon::copy, t.primary, 16), translate(TR_KEY("purchase.copy_address")), this);
    m_copy->setObjectName(QStringLiteral("copyPaymentAddress"));
    m_copy->setProperty("kind", "outlined");
    m_copy->setMinimumHeight(40);
    m_open = new QPushButton(translate(TR_KEY("purchase.open_in_browser")), this);
    m_open->setObjectName(QStringLiteral("openPaymentAddress"));
    m_open->setProperty("kind", "filled");
    m_open->setMinimumHeight(40);
    buttons->addWidget(m_copy, 1);
    buttons->addWidget(m_open, 1);
    column->addLayout(buttons);
    // The callback may be empty; the click then does nothing.
    connect(m_copy, &QPushButton::clicked, this, [copy = std::move(copy)] {
        if (copy) copy();
    });
    connect(m_open, &QPushButton::clicked, this, [open = std::move(open)] {
        if (open) open();
    });
}

QString PaymentAddressBox::addressText() const { return m_address; }

void PaymentAddressBox::bringIntoView() {
    m_bringIntoView = true;
    scrollIntoView();
}

QSize PaymentAddressBox::minimumSizeHint() const {
    const QMargins m = layout()->contentsMargins();
    // Stacked buttons need only the wider one: with 120 and 150, the box can shrink to 14 + 14 +
    // 150 = 178.
    const int buttons = std::max(m_copy->minimumSizeHint().width(), m_open->minimumSizeHint().width());
    return {m.left() + m.right() + buttons, layout()->minimumSize().height()};
}

void PaymentAddressBox::arrange() {
    const QMargins m = layout()->contentsMargins();
    // With buttons of 120 and 150 this is 14 + 14 + 120 + 8 + 150 = 306, so a box 306 wide keeps
    // them side by side and one 305 wide stacks them.
    const int sideBySide = m.left() + m.right() + m_copy->minimumSizeHint().width() + m_buttons->spacing() +
                           m_open->minimumSizeHint().width();
    const auto direction = sideBySide > width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Changing the direction asks for a new layout, which comes back here through event; stopping
    // when nothing changes ends that round.
    if (m_buttons->direction() == direction) return;
    m_buttons->setDirection(direction);
    updateGeometry();
}

bool PaymentAddressBox::event(QEvent *event) {
    // A new language changes what fits.
    if (event->type() == QEvent::LayoutRequest) arrange();
    return QWidget::event(event);
}

void PaymentAddressBox::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange();
    // The first sizes come while the page's layout still settles: each one scrolls again.
    if (m_bringIntoView) scrollIntoView();
}

void PaymentAddressBox::scrollIntoView() {
    // Waits for the event loop, so the caller can first put the new box into its layout. With the
    // box as context, the call is dropped if the box is deleted before.
    QTimer::singleShot(0, this, [this] {
        // Still hidden or without height: the flag stays set, so the next resize tries again.
        if (!isVisible() || height() <= 0) return;
        for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                // Only the nearest scroll area around the box moves, leaving 16 pixels above or
                // below it.
                area->ensureWidgetVisible(this, 0, 16);
                break;
            }
        }
        // Once shown whole, the user's own scrolling wins.
        QTimer::singleShot(300, this, [this] { m_bringIntoView = false; });
    });
}

PaymentAddressBox *addressBoxOf(const std::optional<QUrl> &address, const QString &title, QString &shown,
                                std::function<void()> copy, std::function<void()> open) {
    if (!address) return nullptr;
    auto *box = new PaymentAddressBox(*address, title, std::move(copy), std::move(open));
    // Compared before `shown` is updated below, or no address would ever count as new.
    if (box->addressText() != shown) box->bringIntoView();
    shown = box->addressText();
    return box;
}

void keepAddressBox(QBoxLayout *slot, PaymentAddressBox *&box, const std::optional<QUrl> &address, const QString &title,
                    QString &shown, std::function<void()> copy, std::function<void()> open) {
    const QString wanted = address ? address->toString(QUrl::FullyEncoded) : QString();
    // A box that already shows the address stays as it is, with its first title and callbacks; the
    // ones passed now are dropped.
    if (box && box->addressText() == wanted) return;
    if (box) {
        // Hidden at once, because the deletion waits for the event loop and both boxes would show
        // until then.
        box->hide();
        box->deleteLater();
        box = nullptr;
    }
    box = addressBoxOf(address, title, shown, std::move(copy), std::move(open));
    if (box) slot->addWidget(box);
}
