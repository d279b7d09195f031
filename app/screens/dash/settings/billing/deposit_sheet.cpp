/*
 * Builds a two-step sheet for paying into the account balance and keeps its widgets in line with a
 * state object. Input goes one way, from the field, the chips, the method rows and the two buttons
 * into the state; its changed signal comes back to refresh(), which rewrites the widgets from what
 * the state says. The order tab starts as an empty column and is filled by the first refresh that
 * finds step 1, so refresh() may touch its rows only after that. A free function at the end opens
 * the sheet over another widget and returns without waiting for it to close.
 */
#include "screens/dash/settings/billing/deposit_sheet.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/choice_chip.h"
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
#include "screens/dash/purchase/checkout_parts.h"
#include "screens/dash/settings/billing/deposit_sheet_state.h"
#include "services/toast.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace checkout_parts;

// Defaulted here because the header only forward declares MethodRow, and destroying the vector of
// them needs the complete type.
DepositSheet::~DepositSheet() = default;

// The state is a Qt child of the sheet and is deleted with it, so m_state needs no clean-up of its
// own.
DepositSheet::DepositSheet(std::function<void()> onPaid, platform::UrlOpener &browser, QWidget *parent)
    : QWidget(parent), m_state(new DepositSheetState(browser, this)) {
    setObjectName(QStringLiteral("depositSheet"));
    const AppTheme &t = AppTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, BottomSheetWrapper::kBottomSpace);
    column->setSpacing(6);
    column->addWidget(new SheetHandle(this));
    m_steps = new StepChips({TR_KEY("deposit.amount_step"), TR_KEY("purchase.order_info")}, this);
    column->addWidget(m_steps);

    m_tabs = new QStackedWidget(this);
    // Only the tabs scroll. The buttons are added to the outer column further down, so they stay
    // in view under a long order.
    column->addWidget(transparentScrollArea(m_tabs, this), 1);

    // Step 0: the amount.
    auto *amountTab = new QWidget;
    amountTab->setAutoFillBackground(false);
    auto *amount = new QVBoxLayout(amountTab);
    amount->setContentsMargins(20, 4, 20, 12);
    amount->setSpacing(8);
    amount->addWidget(plainLabel(translate(TR_KEY("deposit.title")), 18, true, t.onSurface));
    amount->addWidget(sectionLabel(translate(TR_KEY("deposit.amount_label"))));
    // Three chips a row, so the sheet stays within a narrow window.
    auto *chipRow = new QGridLayout();
    chipRow->setSpacing(8);
    for (const qint64 yuan : DepositSheetState::kChips) {
        auto *chip = new ChoiceChip(QStringLiteral("¥") + QString::number(yuan));
        connect(chip, &QPushButton::clicked, this, [this, yuan] {
            m_state->chooseChip(yuan);
            // chooseChip() has already put the number into the field through refresh(). If the
            // field held that amount before, nothing was emitted, and this line still moves the
            // cursor to the end.
            m_field->lineEdit()->setCursorPosition(int(m_field->text().size()));
        });
        // The cell comes from the count before push_back(): the fourth chip sees a size of 3 and
        // lands in row 1, column 0.
        chipRow->addWidget(chip, int(m_chips.size()) / 3, int(m_chips.size()) % 3);
        m_chips.push_back(chip);
    }
    amount->addLayout(chipRow);
    amount->addWidget(sectionLabel(translate(TR_KEY("deposit.custom_amount"))));
    m_field = new IosStyleInput(translate(TR_KEY("deposit.amount_hint")), false, TextInputAction::done, KeyboardType::number);
    m_field->setObjectName(QStringLiteral("depositAmount"));
    m_field->setPrefix(QStringLiteral("¥ "));
    // Whole yuan, at most four digits.
    m_field->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), m_field));
    // The validator limits the form only. 0 or 9999 can still be typed, so the state checks the
    // range itself: 100 to 100000 fen, which is 1 to 1000 yuan.
    amount->addWidget(m_field);
    amount->addWidget(plainLabel(translate(TR_KEY("deposit.amount_range")), 12, false, AppTheme::legible(t.outline, sheetSurface(t))));
    amount->addWidget(sectionLabel(translate(TR_KEY("purchase.cost_detail"))));
    // priceRow() hands the value label back through m_cost, and refresh() writes the amount into
    // it.
    amount->addWidget(priceRow(translate(TR_KEY("deposit.amount_label")), &m_cost, false, true));
    amount->addStretch(1);
    m_tabs->addWidget(amountTab);

    // Step 1: the order, built once the order exists.
    auto *orderTab = new QWidget;
    orderTab->setAutoFillBackground(false);
    m_orderColumn = new QVBoxLayout(orderTab);
    m_orderColumn->setContentsMargins(20, 4, 20, 12);
    m_orderColumn->setSpacing(8);
    m_tabs->addWidget(orderTab);

    auto *bottom = new QVBoxLayout();
    bottom->setContentsMargins(20, 8, 20, 0);
    m_submit = new SpinnerButton(translate(TR_KEY("purchase.submit_order")), this);
    // Has no text yet, as its label carries the amount to pay, which refresh() knows only at step
    // 1.
    m_pay = new SpinnerButton(QString(), this);
    bottom->addWidget(m_submit);
    bottom->addWidget(m_pay);
    column->addLayout(bottom);

    // textChanged also fires when refresh() sets the text. That does not loop, because the state
    // ignores a text equal to the one it holds.
    connect(m_field->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) { m_state->setAmountText(text); });
    connect(m_submit, &QPushButton::clicked, this, [this] { platform::spawn(m_state->submitOrder(), QStringLiteral("deposit order")); });
    connect(m_pay, &QPushButton::clicked, this, [this] { platform::spawn(m_state->pay(), QStringLiteral("deposit checkout")); });
    connect(m_state, &DepositSheetState::changed, this, &DepositSheet::refresh);
    connect(m_state, &DepositSheetState::toastRequested, this, [this](ToastKind kind, const QString &text) { AppToast::show(this, kind, text); });
    // The account is reloaded as soon as the panel took the checkout, also while the
    // payment goes on in the browser.
    connect(m_state, &DepositSheetState::checkoutAnswered, this, [onPaid] {
        // An empty std::function throws when called, so a caller that wants no callback may pass
        // one.
        if (onPaid) onPaid();
    });
    connect(m_state, &DepositSheetState::paid, this, [this] { closeSheet(this); });
    // No signal has been emitted yet, so the first view has to be set by hand, after all the
    // widgets it touches exist.
    refresh();
}

// 85 percent of the window, so a window 800 high gives 680. The product comes first because 85 /
// 100 alone is 0 in integers. Without a parent window() is the sheet itself, and asking its own
// height would be circular, hence the fixed 640.
QSize DepositSheet::sizeHint() const {
    const QWidget *w = window();
    const int height = (w && w != this) ? w->height() * 85 / 100 : 640;
    return QSize(QWidget::sizeHint().width(), height);
}

void DepositSheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

void DepositSheet::showEvent(QShowEvent *event) {
    // The sheet host fills its content with the window colour; the surface is drawn here.
    setAutoFillBackground(false);
    QWidget::showEvent(event);
}

// Follows the order in which addRow() was called, and is empty until the order tab has been built.
QStringList DepositSheet::orderRows() const {
    QStringList out;
    // A row hidden on purpose (the fee row without a fee) is left out; a row just added
    // shows once the event loop is back, and counts already.
    for (const Row &row : m_rows)
        if (!(row.row->isHidden() && row.row->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            out << row.label + QStringLiteral(": ") + row.value->text();
    return out;
}

// Returns a copy while m_rows keeps another. Both point to the same widgets, so a text set through
// either one shows, and the copy stays usable when the vector grows.
DepositSheet::Row DepositSheet::addRow(const QString &key, bool highlight, bool isBold) {
    Row row;
    row.label = translate(key);
    row.row = priceRow(row.label, &row.value, highlight, isBold);
    m_orderColumn->addWidget(row.row);
    m_rows.push_back(row);
    return row;
}

void DepositSheet::refresh() {
    const int step = m_state->step();
    m_steps->setStep(step);
    m_tabs->setCurrentIndex(step);
    // Compared first because setText() moves the cursor to the end, which would disturb someone
    // typing in the middle of the number.
    if (m_field->text() != m_state->amountText()) m_field->setText(m_state->amountText());
    // A chip is marked by the amount and not by the last click: typing 50 or 050 gives 5000 fen
    // and marks the 50 chip, while 75 marks none.
    for (size_t i = 0; i < m_chips.size(); ++i)
        static_cast<ChoiceChip *>(m_chips[i])->setChosen(m_state->amountFen() == DepositSheetState::kChips[i] * 100);
    m_cost->setText(formatPriceCny(m_state->amountFen()));
    m_submit->setVisible(step == 0);
    m_submit->setLoading(m_state->submitting());
    // canSubmit() is also false during a submission, so that case is taken out here and the button
    // shows as loading, not as blocked.
    m_submit->setBlocked(!m_state->canSubmit() && !m_state->submitting());
    m_pay->setVisible(step == 1);
    // The rows used below are null until buildOrderTab() has run, so step 0 must stop here.
    if (step != 1) return;
    buildOrderTab();
    // m_methodRows and m_methodIds are filled together, so one index means the same method in
    // both.
    for (size_t i = 0; i < m_methodRows.size(); ++i) m_methodRows[i].setChosen(m_state->selectedMethod() == m_methodIds[i]);
    const qint64 fee = m_state->feeAmount();
    // An explicit setVisible(false) is what orderRows() looks for when it leaves the fee row out.
    m_feeRow.row->setVisible(fee > 0);
    m_feeRow.value->setText(formatPriceCny(fee));
    m_actualRow.value->setText(formatPriceCny(m_state->payAmount()));
    m_includesFee->setVisible(fee > 0);
    m_includesFee->setText(translate(TR_KEY("purchase.includes_fee"), {formatPriceCny(fee)}));
    m_pay->setText(translate(TR_KEY("purchase.pay_now"), {formatPriceCny(m_state->payAmount())}));
    m_pay->setLoading(m_state->paying());
    m_pay->setBlocked(!m_state->selectedPayment());
    // Needs m_addressSlot, which buildOrderTab() creates, so it comes after that call.
    showPaymentAddress();
}

void DepositSheet::showPaymentAddress() { keepPaymentAddressBox(m_addressSlot, m_addressBox, m_state, m_shownAddress); }

void DepositSheet::buildOrderTab() {
    if (m_orderBuilt) return;
    // The order's amounts and the methods are fixed once the order exists.
    m_orderBuilt = true;
    const AppTheme &t = AppTheme::current();
    m_orderColumn->addWidget(plainLabel(translate(TR_KEY("purchase.confirm_pay_title")), 18, true, t.onSurface));
    m_orderColumn->addWidget(sectionLabel(translate(TR_KEY("purchase.cost_detail"))));
    addRow(TR_KEY("deposit.amount_label")).value->setText(formatPriceCny(m_state->orderTotal()));
    // Without a detail an empty one stands in, and the bonus rows below are then left out.
    const OrderDetail detail = m_state->orderDetail().value_or(OrderDetail{});
    // A missing bonus counts as 0. Both the bonus row and the received row depend on it, so an
    // order without one shows the deposit amount alone.
    if (detail.bounus.value_or(0) > 0) {
        addRow(TR_KEY("deposit.bonus_amount"), true).value->setText(QStringLiteral("+ ") + formatPriceCny(*detail.bounus));
        addRow(TR_KEY("deposit.actual_received"), false, true).value->setText(formatPriceCny(detail.getAmount.value_or(0)));
    }
    m_orderColumn->addWidget(sectionLabel(translate(TR_KEY("purchase.payment_method"))));
    if (m_state->paymentMethods().empty())
        m_orderColumn->addWidget(plainLabel(translate(TR_KEY("purchase.no_payment_method")), 14, false, secondaryText()));
    for (const PaymentData &method : m_state->paymentMethods()) {
        const qint64 id = method.id;
        const qint64 fee = m_state->feeFor(method);
        const QString note = fee >= 1 ? translate(TR_KEY("purchase.fee_amount"), {formatPriceCny(fee)}) : QString();
        // Captures the id by value, as the loop's reference to the method is gone by the time of a
        // click.
        MethodRow row = methodRow(method.name, note, [this, id] { m_state->selectMethod(id); });
        m_orderColumn->addWidget(row.press);
        m_methodWidgets.push_back(row.press);
        m_methodIds.push_back(id);
        // Moved last, because row.press is still read by the lines above.
        m_methodRows.push_back(std::move(row));
    }
    m_orderColumn->addSpacing(4);
    m_orderColumn->addWidget(divider());
    // This row and the next get no value here: the fee and the total follow the chosen method, so
    // refresh() sets them each time.
    m_feeRow = addRow(TR_KEY("purchase.fee"));
    m_actualRow = addRow(TR_KEY("purchase.actual_amount"), false, true);
    m_includesFee = plainLabel(QString(), 12, false, secondaryText());
    m_includesFee->setAlignment(Qt::AlignRight);
    m_orderColumn->addWidget(m_includesFee);
    // The payment page no browser took comes under the amounts.
    m_addressSlot = new QVBoxLayout();
    m_addressSlot->setContentsMargins(0, 4, 0, 0);
    m_orderColumn->addLayout(m_addressSlot);
    m_orderColumn->addStretch(1);
}

DepositSheet *showDepositSheet(QWidget *context, std::function<void()> onPaid, platform::UrlOpener &browser) {
    auto *sheet = new DepositSheet(std::move(onPaid), browser);
    // The sheet belongs to its host once shown. Should it be deleted before this function returns,
    // the guard yields null and not a dangling pointer, so callers have to expect null.
    QPointer<DepositSheet> guard(sheet);
    // Takes its pointers as parameters, which are copied into the coroutine frame. Captures would
    // live in the lambda object, which is gone when this function returns while the coroutine may
    // still be waiting.
    auto open = [](QWidget *context, QWidget *sheet) -> QCoro::Task<void> {
        auto shown = platform::showSheet(context, sheet);
        co_await std::move(shown);
    };
    platform::spawn(open(context, sheet), QStringLiteral("deposit sheet"));
    return guard.data();
}
