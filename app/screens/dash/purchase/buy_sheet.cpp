#include "screens/dash/purchase/buy_sheet.h"

#include "screens/dash/purchase/buy_sheet_state.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "components/page_scroll.h"
#include "components/payment_address_box.h"
#include "components/plan_card.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QColor kGreen(0x22, 0xB8, 0x3D);
const QString kMinus = QStringLiteral("\u2212 ");

// Children left to right, wrapping onto new lines.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.push_back(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override {
        return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
    }
    QLayoutItem *takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem *item = m_items[size_t(index)];
        m_items.erase(m_items.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem *item : m_items) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    int arrange(const QRect &rect, bool place) const {
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += line + m_spacing;
                line = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            line = std::max(line, hint.height());
        }
        return y + line - rect.y();
    }
    std::vector<QLayoutItem *> m_items;
    int m_spacing;
};

QColor secondaryText() { return AppTheme::current().onSurfaceMuted; }

QLabel *plainLabel(const QString &text, int pixels, bool bold, const QColor &color, QWidget *parent = nullptr) {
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

// A label and its value at the end; `highlight` makes the value green, `isBold` bold,
// larger and in the main text colour.
QWidget *priceRow(const QString &label, QLabel **value, bool highlight = false, bool isBold = false) {
    const AppTheme &t = AppTheme::current();
    auto *row = new QWidget();
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    h->addWidget(plainLabel(label, 14, false, secondaryText()), 1);
    *value = plainLabel(QString(), isBold ? 17 : 14, isBold, highlight ? t.textIn(kGreen) : t.onSurface);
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

// A payment card: a rounded rectangle with a stripe.
class PaymentIcon : public QWidget {
public:
    explicit PaymentIcon(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *) override {
        const QColor c = AppTheme::current().primary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2.5, 5.5, 19, 13), 2.5, 2.5);
        p.drawLine(QPointF(2.5, 9.5), QPointF(21.5, 9.5));
        p.drawLine(QPointF(6, 15), QPointF(10, 15));
    }
};

// A check mark that marks a coupon the panel accepted.
class CheckMark : public QLabel {
public:
    explicit CheckMark(QWidget *parent = nullptr) : QLabel(parent) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(2, 2, 18, 18));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(6.5, 11.2), QPointF(9.6, 14.2));
        p.drawLine(QPointF(9.6, 14.2), QPointF(15.5, 8.2));
    }
};

} // namespace

struct BuySheet::Chip {
    QString key;
    qint64 priceFen = 0;
    Pressable *press = nullptr;
    QWidget *box = nullptr;
    QLabel *label = nullptr;
    QLabel *price = nullptr;
};

struct BuySheet::MethodRow {
    qint64 id = 0;
    Pressable *press = nullptr;
    MethodBox *box = nullptr;
    RadioMark *radio = nullptr;
};

// Two step chips with a chevron between them.
class BuySheet::StepIndicator : public QWidget {
public:
    explicit StepIndicator(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(36); }
    void setStep(int step) {
        m_step = step;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString labels[2] = {translate(TR_KEY("purchase.plan_info")), translate(TR_KEY("purchase.order_info"))};
        QFont label = font();
        label.setPixelSize(13);
        QFont bold = label;
        bold.setBold(true);
        const int circle = 22, gap = 6, chevron = 28;
        const int w0 = QFontMetrics(bold).horizontalAdvance(labels[0]);
        const int w1 = QFontMetrics(bold).horizontalAdvance(labels[1]);
        const int total = circle + gap + w0 + chevron + circle + gap + w1;
        int x = (width() - total) / 2;
        const int cy = height() / 2;
        for (int i = 0; i < 2; ++i) {
            const bool current = i == m_step;
            const bool passed = i < m_step;
            QColor fill = t.outline;
            fill.setAlphaF(0.25f);
            QColor text = t.onSurfaceMuted;
            if (current) fill = t.primary, text = t.primaryText;
            if (passed) fill = kGreen, text = t.textIn(kGreen);
            const QRectF dot(x, cy - circle / 2.0, circle, circle);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(dot);
            if (passed) {
                p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawLine(QPointF(dot.left() + 6.5, cy + 0.5), QPointF(dot.left() + 9.6, cy + 3.5));
                p.drawLine(QPointF(dot.left() + 9.6, cy + 3.5), QPointF(dot.left() + 15.5, cy - 3));
            } else {
                p.setPen(current ? t.onPrimary : t.onSurfaceMuted);
                QFont number = bold;
                number.setPixelSize(12);
                p.setFont(number);
                p.drawText(dot, Qt::AlignCenter, QString::number(i + 1));
            }
            x += circle + gap;
            p.setFont(current ? bold : label);
            p.setPen(text);
            const int w = i == 0 ? w0 : w1;
            p.drawText(QRect(x, 0, w + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, labels[i]);
            x += w;
            if (i == 0) {
                p.setPen(QPen(t.outline, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                const double cx = x + chevron / 2.0;
                p.drawLine(QPointF(cx - 2.5, cy - 5), QPointF(cx + 2.5, cy));
                p.drawLine(QPointF(cx + 2.5, cy), QPointF(cx - 2.5, cy + 5));
                x += chevron;
            }
        }
    }

private:
    int m_step = 0;
};

BuySheet::~BuySheet() = default;

BuySheet::BuySheet(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice, QWidget *parent)
    : QWidget(parent),
      m_state(new BuySheetState(std::move(plan), std::move(periodKey), priceFen, showResetPrice, this)) {
    setObjectName(QStringLiteral("buySheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, BottomSheetWrapper::kBottomSpace);
    column->setSpacing(6);
    column->addWidget(new SheetHandle(this));
    m_steps = new StepIndicator(this);
    column->addWidget(m_steps);

    m_tabs = new QStackedWidget(this);
    m_tabs->addWidget(buildPlanTab());
    m_orderTab = buildOrderTab();
    m_tabs->addWidget(m_orderTab);
    column->addWidget(transparentScrollArea(m_tabs, this), 1);

    auto *bottom = new QVBoxLayout();
    bottom->setContentsMargins(20, 8, 20, 0);
    m_submit = new SpinnerButton(translate(TR_KEY("purchase.submit_order")), this);
    m_submit->setObjectName(QStringLiteral("buySubmit"));
    m_pay = new SpinnerButton(QString(), this);
    m_pay->setObjectName(QStringLiteral("buyPay"));
    bottom->addWidget(m_submit);
    bottom->addWidget(m_pay);
    column->addLayout(bottom);

    connect(m_submit, &QPushButton::clicked, this,
            [this] { platform::spawn(m_state->submitOrder(), QStringLiteral("order creation")); });
    connect(m_pay, &QPushButton::clicked, this, [this] { platform::spawn(m_state->pay(), QStringLiteral("checkout")); });
    connect(m_state, &BuySheetState::changed, this, &BuySheet::refresh);
    connect(m_state, &BuySheetState::toastRequested, this, [this](ToastKind kind, const QString &text) {
        if (kind == ToastKind::success) AppToast::success(this, text);
        else AppToast::error(this, text);
    });
    connect(m_state, &BuySheetState::paid, this, [this] { closeSheet(this); });
    refresh();
}

std::vector<Pressable *> BuySheet::periodChips() const {
    std::vector<Pressable *> out;
    for (const Chip &chip : m_chips) out.push_back(chip.press);
    return out;
}

std::vector<Pressable *> BuySheet::methodRows() const {
    std::vector<Pressable *> out;
    for (const MethodRow &row : m_methodRows) out.push_back(row.press);
    return out;
}

QSize BuySheet::sizeHint() const {
    const QWidget *w = window();
    const int height = (w && w != this) ? w->height() * 85 / 100 : 640;
    return QSize(QWidget::sizeHint().width(), height);
}

void BuySheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

void BuySheet::showEvent(QShowEvent *event) {
    // The sheet host fills its content with the window colour; the surface is drawn here.
    setAutoFillBackground(false);
    QWidget::showEvent(event);
}

QWidget *BuySheet::buildPlanTab() {
    const AppTheme &t = AppTheme::current();
    auto *tab = new QWidget();
    tab->setAutoFillBackground(false);
    auto *col = new QVBoxLayout(tab);
    col->setContentsMargins(20, 4, 20, 12);
    col->setSpacing(8);

    auto *name = plainLabel(m_state->plan().name, 18, true, t.onSurface);
    name->setWordWrap(true);
    col->addWidget(name);

    col->addWidget(sectionLabel(translate(TR_KEY("purchase.billing_period"))));
    auto *chips = new QWidget();
    auto *flow = new FlowLayout(chips, 8);
    for (const PeriodOffer &offer : m_state->availablePeriods()) {
        Chip chip;
        chip.key = offer.key;
        chip.priceFen = offer.priceFen;
        chip.box = new QWidget();
        chip.box->setObjectName(QStringLiteral("chipBox"));
        auto *v = new QVBoxLayout(chip.box);
        v->setContentsMargins(14, 8, 14, 8);
        v->setSpacing(2);
        chip.label = plainLabel(translate(offer.labelKey), 12, false, t.onSurface);
        chip.price = plainLabel(formatPriceCny(offer.priceFen), 15, true, t.onSurface);
        v->addWidget(chip.label);
        v->addWidget(chip.price);
        const QString key = offer.key;
        const qint64 price = offer.priceFen;
        chip.press = new Pressable(chip.box, [this, key, price] { m_state->choosePeriod(key, price); });
        chip.press->setObjectName(key);
        flow->addWidget(chip.press);
        m_chips.push_back(chip);
    }
    col->addWidget(chips);

    col->addWidget(sectionLabel(translate(TR_KEY("purchase.coupon"))));
    auto *couponRow = new QHBoxLayout();
    couponRow->setSpacing(8);
    m_couponField = new IosStyleInput(translate(TR_KEY("purchase.coupon_hint")), false, TextInputAction::done);
    m_couponField->setObjectName(QStringLiteral("couponField"));
    couponRow->addWidget(m_couponField, 1);
    m_couponCheck = new CheckMark();
    couponRow->addWidget(m_couponCheck);
    auto *verifyLabel = plainLabel(translate(TR_KEY("purchase.verify")), 14, true, t.primaryText);
    verifyLabel->setAlignment(Qt::AlignCenter);
    verifyLabel->setMinimumSize(72, IosStyleInput::kHeight);
    const AppTheme::Tint tint = t.tint(t.primary);
    verifyLabel->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:%3px;")
                                   .arg(cssColor(tint.text), cssColor(tint.fill))
                                   .arg(t.buttonRadius));
    m_verify = new Pressable(verifyLabel, [this] { platform::spawn(m_state->validateCoupon(), QStringLiteral("coupon check")); });
    m_verify->setObjectName(QStringLiteral("couponVerify"));
    couponRow->addWidget(m_verify);
    auto *spinner = new ActivitySpinner(t.primary, 20);
    m_verifySpinner = new QWidget();
    m_verifySpinner->setFixedSize(72, IosStyleInput::kHeight);
    auto *spinnerBox = new QHBoxLayout(m_verifySpinner);
    spinnerBox->addWidget(spinner, 0, Qt::AlignCenter);
    couponRow->addWidget(m_verifySpinner);
    col->addLayout(couponRow);
    connect(m_couponField, &IosStyleInput::textChanged, m_state, &BuySheetState::setCouponText);
    m_couponField->setOnSubmitted(
        [this](const QString &) { platform::spawn(m_state->validateCoupon(), QStringLiteral("coupon check")); });
    m_couponMessage = plainLabel(QString(), 12, false, t.error);
    m_couponMessage->setWordWrap(true);
    col->addWidget(m_couponMessage);

    col->addWidget(sectionLabel(translate(TR_KEY("purchase.cost_detail"))));
    col->addWidget(priceRow(translate(TR_KEY("purchase.plan_amount")), &m_planAmount));
    m_discountRow = priceRow(translate(TR_KEY("purchase.discount")), &m_discount, true);
    col->addWidget(m_discountRow);
    col->addWidget(divider());
    col->addWidget(priceRow(translate(TR_KEY("purchase.total")), &m_total, false, true));
    col->addStretch(1);
    return tab;
}

QWidget *BuySheet::buildOrderTab() {
    auto *tab = new QWidget();
    tab->setAutoFillBackground(false);
    auto *col = new QVBoxLayout(tab);
    col->setContentsMargins(20, 4, 20, 12);
    col->setSpacing(8);
    return tab;
}

void BuySheet::refresh() {
    m_steps->setStep(m_state->step());
    m_tabs->setCurrentIndex(m_state->step());
    m_submit->setVisible(m_state->step() == 0);
    m_pay->setVisible(m_state->step() == 1);
    m_submit->setLoading(m_state->submitting());
    refreshPlanTab();
    if (m_state->step() == 1) refreshOrderTab();
}

void BuySheet::refreshPlanTab() {
    const AppTheme &t = AppTheme::current();
    const QColor faint = t.faintFill();
    for (const Chip &chip : m_chips) {
        const bool chosen = chip.key == m_state->periodKey();
        chip.box->setStyleSheet(QStringLiteral("#chipBox{background:%1;border-radius:12px;}")
                                    .arg(cssColor(chosen ? t.primary : faint)));
        const QColor text = chosen ? t.onPrimary : t.onSurface;
        chip.label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(chosen ? t.onPrimary : secondaryText())));
        chip.price->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(text)));
    }
    const bool checking = m_state->checkingCoupon();
    m_verify->setVisible(!checking);
    m_verifySpinner->setVisible(checking);
    m_couponCheck->setVisible(m_state->coupon().has_value());
    m_couponMessage->setVisible(m_state->couponMessage().has_value());
    m_couponMessage->setText(m_state->couponMessage().value_or(QString()));
    m_planAmount->setText(formatPriceCny(m_state->periodFen()));
    m_discountRow->setVisible(m_state->coupon().has_value());
    m_discount->setText(kMinus + formatPriceCny(m_state->discountFen()));
    m_total->setText(formatPriceCny(m_state->finalFen()));
}

void BuySheet::refreshOrderTab() {
    const AppTheme &t = AppTheme::current();
    if (!m_orderBuilt) {
        // The order's amounts and the methods are fixed once the order exists.
        m_orderBuilt = true;
        auto *col = static_cast<QVBoxLayout *>(m_orderTab->layout());
        col->addWidget(plainLabel(translate(TR_KEY("purchase.confirm_pay_title")), 18, true, t.onSurface));
        col->addWidget(sectionLabel(translate(TR_KEY("purchase.cost_detail"))));
        const OrderDetail detail = m_state->orderDetail().value_or(OrderDetail{});
        const std::pair<std::optional<qint64>, QString> deductions[] = {
            {detail.balanceAmount, TR_KEY("purchase.balance_deduct")},
            {detail.surplusAmount, TR_KEY("purchase.plan_balance_deduct")},
            {detail.refundAmount, TR_KEY("purchase.refund_amount")},
        };
        for (const auto &[amount, key] : deductions) {
            if (amount.value_or(0) <= 0) continue;
            QLabel *value = nullptr;
            col->addWidget(priceRow(translate(key), &value, true));
            value->setText(kMinus + formatPriceCny(*amount));
        }
        QLabel *orderAmount = nullptr;
        col->addWidget(priceRow(translate(TR_KEY("purchase.order_amount")), &orderAmount));
        orderAmount->setText(formatPriceCny(m_state->orderTotal()));

        col->addWidget(sectionLabel(translate(TR_KEY("purchase.payment_method"))));
        if (m_state->paymentMethods().empty()) {
            col->addWidget(plainLabel(translate(TR_KEY("purchase.no_payment_method")), 14, false, secondaryText()));
        }
        for (const PaymentData &method : m_state->paymentMethods()) {
            MethodRow row;
            row.id = method.id;
            row.box = new MethodBox();
            auto *h = new QHBoxLayout(row.box);
            h->setContentsMargins(14, 10, 14, 10);
            h->setSpacing(12);
            h->addWidget(new PaymentIcon());
            auto *texts = new QVBoxLayout();
            texts->setSpacing(2);
            auto *name = plainLabel(method.name, 15, false, t.onSurface);
            name->setWordWrap(true);
            texts->addWidget(name);
            if (const qint64 fee = m_state->feeFor(method); fee >= 1)
                texts->addWidget(plainLabel(translate(TR_KEY("purchase.fee_amount"), {formatPriceCny(fee)}), 12, false,
                                            secondaryText()));
            h->addLayout(texts, 1);
            row.radio = new RadioMark();
            h->addWidget(row.radio);
            const qint64 id = method.id;
            row.press = new Pressable(row.box, [this, id] { m_state->selectMethod(id); });
            col->addWidget(row.press);
            m_methodRows.push_back(row);
        }
        col->addSpacing(4);
        col->addWidget(divider());
        m_feeRow = priceRow(translate(TR_KEY("purchase.fee")), &m_fee);
        col->addWidget(m_feeRow);
        col->addWidget(priceRow(translate(TR_KEY("purchase.actual_amount")), &m_actual, false, true));
        m_includesFee = plainLabel(QString(), 12, false, secondaryText());
        m_includesFee->setAlignment(Qt::AlignRight);
        col->addWidget(m_includesFee);
        m_addressSlot = new QVBoxLayout();
        m_addressSlot->setContentsMargins(0, 4, 0, 0);
        col->addLayout(m_addressSlot);
        col->addStretch(1);
    }
    showPaymentAddress();
    for (const MethodRow &row : m_methodRows) {
        const bool chosen = m_state->selectedMethod() == row.id;
        row.box->setChosen(chosen);
        row.radio->setChecked(chosen);
    }
    const qint64 fee = m_state->feeAmount();
    m_feeRow->setVisible(fee > 0);
    m_fee->setText(formatPriceCny(fee));
    m_actual->setText(formatPriceCny(m_state->payAmount()));
    m_includesFee->setVisible(fee > 0);
    m_includesFee->setText(translate(TR_KEY("purchase.includes_fee"), {formatPriceCny(fee)}));
    m_pay->setText(translate(TR_KEY("purchase.pay_now"), {formatPriceCny(m_state->payAmount())}));
    m_pay->setLoading(m_state->paying());
    m_pay->setBlocked(!m_state->selectedMethod().has_value());
}

void BuySheet::showPaymentAddress() {
    const std::optional<QUrl> &address = m_state->paymentAddress();
    const QString wanted = address ? address->toString(QUrl::FullyEncoded) : QString();
    if (m_addressBox && m_addressBox->addressText() == wanted) return;
    if (m_addressBox) {
        // Its own button may be what changed it: it goes once the event loop is back.
        m_addressBox->hide();
        m_addressBox->deleteLater();
        m_addressBox = nullptr;
    }
    if (!address) return;
    m_addressBox = new PaymentAddressBox(*address, [this] { m_state->copyPaymentAddress(); },
                                         [this] { m_state->openPaymentAddress(); });
    m_addressSlot->addWidget(m_addressBox);
    m_addressBox->bringIntoView();
}

BuySheet *showBuySheet(QWidget *context, const PlanData &plan, qint64 priceFen, const QString &periodKey,
                       bool showResetPrice) {
    auto *sheet = new BuySheet(plan, periodKey, priceFen, showResetPrice);
    QPointer<BuySheet> guard(sheet);
    auto open = [](QWidget *context, QWidget *sheet) -> QCoro::Task<void> {
        auto shown = platform::showSheet(context, sheet);
        co_await std::move(shown);
    };
    platform::spawn(open(context, sheet), QStringLiteral("buy sheet"));
    return guard.data();
}
