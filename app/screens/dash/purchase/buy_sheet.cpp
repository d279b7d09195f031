/*
 * Builds a two-step checkout sheet and keeps it in line with a BuySheetState. Taps and typed text
 * go to the state, and its changed signal brings control back to refresh(), which rewrites what
 * the widgets show. The plan tab is built in the constructor, while the order tab starts empty and
 * is filled by the first refresh() at step 1, because its rows come from the order. Widgets whose
 * look or text changes later are kept as members, and the refresh methods work through those
 * pointers.
 */
#include "screens/dash/purchase/buy_sheet.h"

#include "screens/dash/purchase/buy_sheet_state.h"
#include "screens/dash/purchase/checkout_parts.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/ios_style_input.h"
#include "components/page_scroll.h"
#include "components/payment_address_box.h"
#include "components/plan_card.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "components/step_chips.h"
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

using namespace checkout_parts;

namespace {

const QString kMinus = QStringLiteral("\u2212 ");

// Children left to right, wrapping onto new lines.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // takeAt(0) shortens m_items on each pass and returns null once it is empty, which ends the
    // loop. Deleting a widget's item does not delete the widget, which belongs to its parent.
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
    // Measures with the same routine that places the children, so the height reported is the
    // height they take at that width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // The widest and the tallest child set this size, so the layout can shrink to one column; the
    // height of the wrapped lines comes from heightForWidth().
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem *item : m_items) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Returns the height used and moves the children only if `place` is set. With width 200,
    // spacing 8 and three children of 90 by 30, the second starts at 98 and ends at 188, so it
    // fits; the third would start at 196 and end at 286, so it wraps to y = 38, and the result is
    // 38 + 30 = 68. Without children the result is 0.
    int arrange(const QRect &rect, bool place) const {
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // The first test keeps a child that is wider than the whole line from wrapping, which
            // would leave an empty line above it. QRect::right() is x + width - 1, hence the + 1
            // for the true edge.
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

// A check mark that marks a coupon the panel accepted.
class CheckMark : public QLabel {
public:
    explicit CheckMark(QWidget *parent = nullptr) : QLabel(parent) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        icons::paint(p, icons::Icon::checkCircle, QRectF(2, 2, 18, 18), green());
    }
};

} // namespace

// What refreshPlanTab() needs to restyle one period: it compares `key` with the state's chosen
// period and recolours the box and both labels. The struct does not own the widgets it points to.
struct BuySheet::Chip {
    QString key;
    qint64 priceFen = 0;
    Pressable *press = nullptr;
    QWidget *box = nullptr;
    QLabel *label = nullptr;
    QLabel *price = nullptr;
};

// Pairs a payment method's id with its widgets, so that the chosen row can be marked later. The
// inner type is written with its namespace because plain MethodRow means this struct here.
struct BuySheet::MethodRow {
    qint64 id = 0;
    checkout_parts::MethodRow row;
};

// Defined after Chip and MethodRow, as destroying the containers that hold them needs the complete
// types.
BuySheet::~BuySheet() = default;

// The state is made in the initialiser list because building the plan tab already reads the plan
// and the periods from it. As a child of the sheet it is deleted with it. The buttons are added
// below the scroll area, so they stay in place while a tab scrolls.
BuySheet::BuySheet(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice, platform::UrlOpener &browser,
                   QWidget *parent)
    : QWidget(parent),
      m_state(new BuySheetState(std::move(plan), std::move(periodKey), priceFen, showResetPrice, browser, this)) {
    setObjectName(QStringLiteral("buySheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, BottomSheetWrapper::kBottomSpace);
    column->setSpacing(6);
    column->addWidget(new SheetHandle(this));
    m_steps = new StepChips({TR_KEY("purchase.plan_info"), TR_KEY("purchase.order_info")}, this);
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
    // The signal reports later changes only, so the first look is set here. It has to come last,
    // since refresh() uses the steps, the tabs and both buttons.
    refresh();
}

std::vector<Pressable *> BuySheet::periodChips() const {
    std::vector<Pressable *> out;
    for (const Chip &chip : m_chips) out.push_back(chip.press);
    return out;
}

// Empty until the first refresh at step 1, which creates the rows.
std::vector<Pressable *> BuySheet::methodRows() const {
    std::vector<Pressable *> out;
    for (const MethodRow &row : m_methodRows) out.push_back(row.row.press);
    return out;
}

// Asks for 85 percent of the surrounding window's height: 680 in a window of 800. A widget without
// a parent window is its own window(), and its own height would then feed back into the hint, so
// 640 is used instead.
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
        // refreshPlanTab() selects by this name, which keeps the chip's background and rounded
        // corners off the labels inside the box.
        chip.box->setObjectName(QStringLiteral("chipBox"));
        auto *v = new QVBoxLayout(chip.box);
        v->setContentsMargins(14, 8, 14, 8);
        v->setSpacing(2);
        chip.label = plainLabel(translate(offer.labelKey), 12, false, t.onSurface);
        chip.price = plainLabel(formatPriceCny(offer.priceFen), 15, true, t.onSurface);
        v->addWidget(chip.label);
        v->addWidget(chip.price);
        // The tap handler outlives the loop, so it captures copies and not the reference `offer`.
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
    // Matches the verify label's minimum size, so the coupon field keeps its width when the two
    // are swapped, as long as the label's text needs no more than 72.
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
    // priceRow() returns the whole row and hands back its value label through the pointer. The
    // amounts are set by refreshPlanTab().
    col->addWidget(priceRow(translate(TR_KEY("purchase.plan_amount")), &m_planAmount));
    m_discountRow = priceRow(translate(TR_KEY("purchase.discount")), &m_discount, true);
    col->addWidget(m_discountRow);
    col->addWidget(divider());
    col->addWidget(priceRow(translate(TR_KEY("purchase.total")), &m_total, false, true));
    col->addStretch(1);
    return tab;
}

// Makes the empty tab and its column, so that the stack has its second page from the start.
// refreshOrderTab() relies on this layout being a QVBoxLayout when it fills it.
QWidget *BuySheet::buildOrderTab() {
    auto *tab = new QWidget();
    tab->setAutoFillBackground(false);
    auto *col = new QVBoxLayout(tab);
    col->setContentsMargins(20, 4, 20, 12);
    col->setSpacing(8);
    return tab;
}

// The state's step serves as the index of both the step chips and the stacked tabs: 0 is the plan,
// 1 the order. The plan tab is updated at either step, but the order tab must wait for step 1, as
// the order's rows are built once and would otherwise be built before there is an order to show.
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
        // An unchosen chip has a muted label under which the price keeps the full text colour; on
        // a chosen one both use the colour meant for the primary fill.
        chip.label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(chosen ? t.onPrimary : secondaryText())));
        chip.price->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(text)));
    }
    const bool checking = m_state->checkingCoupon();
    // The verify button and the spinner share one place in the row, so exactly one of them is
    // shown.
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

// The first call builds the rows; each call, the first included, then updates the selection, the
// fee and the amounts to pay. The build block has to come first because it sets the labels used
// below it.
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
            // Skips a missing amount as well as zero or less, so no empty deduction is listed and
            // `*amount` below is known to hold a value.
            if (amount.value_or(0) <= 0) continue;
            QLabel *value = nullptr;
            col->addWidget(priceRow(translate(key), &value, true));
            value->setText(kMinus + formatPriceCny(*amount));
        }
        // A local pointer is enough, since this amount is written once and later calls leave it
        // alone.
        QLabel *orderAmount = nullptr;
        col->addWidget(priceRow(translate(TR_KEY("purchase.order_amount")), &orderAmount));
        orderAmount->setText(formatPriceCny(m_state->orderTotal()));

        col->addWidget(sectionLabel(translate(TR_KEY("purchase.payment_method"))));
        if (m_state->paymentMethods().empty()) {
            col->addWidget(plainLabel(translate(TR_KEY("purchase.no_payment_method")), 14, false, secondaryText()));
        }
        for (const PaymentData &method : m_state->paymentMethods()) {
            const qint64 fee = m_state->feeFor(method);
            const qint64 id = method.id;
            // A fee of 0 gives an empty second text, and 1 fen is the least that is mentioned. The
            // handler captures the id by value because `method` ends with the loop.
            MethodRow row{id, methodRow(method.name, fee >= 1 ? translate(TR_KEY("purchase.fee_amount"), {formatPriceCny(fee)}) : QString(),
                                        [this, id] { m_state->selectMethod(id); })};
            col->addWidget(row.row.press);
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
        // Holds the place between the amounts and the stretch for the payment address, and must
        // exist before showPaymentAddress() is called below.
        m_addressSlot = new QVBoxLayout();
        m_addressSlot->setContentsMargins(0, 4, 0, 0);
        col->addLayout(m_addressSlot);
        col->addStretch(1);
    }
    showPaymentAddress();
    // With no method selected the optional is empty and equals no id, so every row is drawn as not
    // chosen.
    for (const MethodRow &row : m_methodRows) row.row.setChosen(m_state->selectedMethod() == row.id);
    const qint64 fee = m_state->feeAmount();
    m_feeRow->setVisible(fee > 0);
    m_fee->setText(formatPriceCny(fee));
    m_actual->setText(formatPriceCny(m_state->payAmount()));
    // The note appears together with the fee row: without a fee, neither is shown.
    m_includesFee->setVisible(fee > 0);
    m_includesFee->setText(translate(TR_KEY("purchase.includes_fee"), {formatPriceCny(fee)}));
    m_pay->setText(translate(TR_KEY("purchase.pay_now"), {formatPriceCny(m_state->payAmount())}));
    m_pay->setLoading(m_state->paying());
    // Paying stays blocked until a method is selected, which also covers an order without payment
    // methods.
    m_pay->setBlocked(!m_state->selectedMethod().has_value());
}

void BuySheet::showPaymentAddress() { keepPaymentAddressBox(m_addressSlot, m_addressBox, m_state, m_shownAddress); }

BuySheet *showBuySheet(QWidget *context, const PlanData &plan, qint64 priceFen, const QString &periodKey,
                       bool showResetPrice, platform::UrlOpener &browser) {
    auto *sheet = new BuySheet(plan, periodKey, priceFen, showResetPrice, browser);
    // The spawned coroutine may run before this function returns. If the sheet is deleted by then,
    // the guard gives the caller null and not a dangling pointer.
    QPointer<BuySheet> guard(sheet);
    // The lambda captures nothing and takes both pointers as parameters: a coroutine copies its
    // parameters into its frame, while captures would stay in `open`, which is gone once this
    // function returns and the sheet is still showing.
    auto open = [](QWidget *context, QWidget *sheet) -> QCoro::Task<void> {
        auto shown = platform::showSheet(context, sheet);
        co_await std::move(shown);
    };
    platform::spawn(open(context, sheet), QStringLiteral("buy sheet"));
    return guard.data();
}
