/*
 * Shows the deposit flow as a view over DepositSheetState. Taps and typing call the state's
 * methods, and its changed signal runs refresh(), which copies the state back into the widgets.
 * The amount tab is built once and updated in place, while the order tab is emptied and built
 * again on each refresh in step 1. The constructor ends with a refresh(), so every widget that
 * refresh() touches has to exist by then. showDepositSheet() creates the sheet and leaves a
 * spawned coroutine waiting for it.
 */
#include "screens/dash/settings/deposit_sheet.h"

#include "app_theme.h"
#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "components/page_scroll.h"
#include "components/payment_address_box.h"
#include "components/payment_method_row.h"
#include "components/plain_label.h"
#include "components/plan_card.h"
#include "components/pressable.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "screens/dash/settings/deposit_sheet_state.h"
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
#include <QStyle>
#include <QVBoxLayout>

namespace {

QLabel *wrappedLabel(const QString &text, const QString &style = QString()) {
    auto *label = plainLabel(text, style);
    label->setWordWrap(true);
    return label;
}

QLabel *headingLabel(const QString &key) {
    auto *label = wrappedLabel(translate(key), QStringLiteral("font-size:12px; font-weight:600;"));
    label->setProperty("muted", true);
    return label;
}

// Empties a layout for reuse, nested layouts included; takeAt(0) returns null once nothing is
// left, which ends the loop. The layout passed in stays alive.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once: the widget goes only when the event loop comes back.
            w->hide();
            // Deletion is deferred because the tap of a widget in this layout may be what led to
            // the rebuild, and its handler would still be running.
            w->deleteLater();
        }
        else if (QLayout *inner = item->layout()) clearLayout(inner);
        // takeAt() hands the item to the caller. For a widget this frees just the wrapper, for a
        // spacer the spacer, and for a nested layout the layout itself, which is why its content
        // is cleared first.
        delete item;
    }
}

} // namespace

// The state is a child of the sheet and goes with it, so the raw m_state pointer is valid for the
// sheet's whole life.
DepositSheet::DepositSheet(std::function<void()> onPaid, QWidget *parent)
    : QWidget(parent), m_state(new DepositSheetState(this)) {
    setObjectName(QStringLiteral("depositSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, BottomSheetWrapper::kBottomSpace);
    column->setSpacing(6);
    column->addWidget(new SheetHandle(this));
    m_steps = wrappedLabel(QString(), QStringLiteral("font-size:12px; font-weight:600;"));
    m_steps->setAlignment(Qt::AlignCenter);
    column->addWidget(m_steps);

    m_tabs = new QStackedWidget(this);
    // The tabs take all spare height and scroll, which keeps the step line above and the buttons
    // below in place.
    column->addWidget(transparentScrollArea(m_tabs, this), 1);

    // Step 0: the amount.
    auto *amountTab = new QWidget;
    auto *amount = new QVBoxLayout(amountTab);
    amount->setContentsMargins(20, 8, 20, 8);
    amount->setSpacing(10);
    amount->addWidget(wrappedLabel(translate(TR_KEY("deposit.title")), QStringLiteral("font-size:20px; font-weight:700;")));
    amount->addWidget(headingLabel(TR_KEY("deposit.amount_label")));
    // Three chips a row, so the sheet stays within a narrow window.
    auto *chipRow = new QGridLayout();
    chipRow->setSpacing(8);
    // The chips are added in the order of kChips, because refresh() matches m_chips[i] with
    // kChips[i] by index.
    for (const qint64 yuan : DepositSheetState::kChips) {
        auto *chip = new QPushButton(QStringLiteral("¥") + QString::number(yuan));
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, yuan] {
            m_state->chooseChip(yuan);
            // Puts the cursor behind the amount, so that further typing continues it.
            m_field->lineEdit()->setCursorPosition(int(m_field->text().size()));
        });
        // The size before push_back is the index of the new chip: the fifth one sees 4 and lands
        // in row 4 / 3 = 1, column 4 % 3 = 1. Appending first would shift every chip by one cell.
        chipRow->addWidget(chip, int(m_chips.size()) / 3, int(m_chips.size()) % 3);
        m_chips.push_back(chip);
    }
    amount->addLayout(chipRow);
    amount->addWidget(headingLabel(TR_KEY("deposit.custom_amount")));
    // The validator set on the field limits typing: 1234.56 and .5 pass, 12345 is refused. An
    // empty field passes too, so whether an order can be placed is asked of canSubmit().
    m_field = new IosStyleInput(translate(TR_KEY("deposit.amount_hint")), false, TextInputAction::done, KeyboardType::number);
    // Whole yuan up to four digits, or yuan and fen.
    m_field->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}(\\.[0-9]{0,2})?")), m_field));
    amount->addWidget(m_field);
    auto *range = wrappedLabel(translate(TR_KEY("deposit.amount_range")), QStringLiteral("font-size:12px;"));
    range->setProperty("muted", true);
    amount->addWidget(range);
    amount->addWidget(headingLabel(TR_KEY("purchase.cost_detail")));
    m_cost = wrappedLabel(QString(), QStringLiteral("font-size:15px; font-weight:700;"));
    amount->addWidget(m_cost);
    amount->addStretch(1);
    m_tabs->addWidget(amountTab);

    // Step 1: the order.
    auto *orderTab = new QWidget;
    // Stays empty until the order step; rebuildOrderTab() fills it.
    m_orderColumn = new QVBoxLayout(orderTab);
    m_orderColumn->setContentsMargins(20, 8, 20, 8);
    m_orderColumn->setSpacing(10);
    m_tabs->addWidget(orderTab);

    auto *bottom = new QVBoxLayout();
    bottom->setContentsMargins(20, 8, 20, 0);
    m_submit = new SpinnerButton(translate(TR_KEY("purchase.submit_order")), this);
    m_pay = new SpinnerButton(QString(), this);
    // Both buttons share this place, and refresh() shows the one that belongs to the step.
    bottom->addWidget(m_submit);
    bottom->addWidget(m_pay);
    column->addLayout(bottom);

    // textChanged also fires for setText(), so text written by refresh() comes back to the state.
    // The comparison in refresh() ends that round trip once both texts are equal.
    connect(m_field->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) { m_state->setAmountText(text); });
    connect(m_submit, &QPushButton::clicked, this, [this] { platform::spawn(m_state->submitOrder(), QStringLiteral("deposit order")); });
    connect(m_pay, &QPushButton::clicked, this, [this] { platform::spawn(m_state->pay(), QStringLiteral("deposit checkout")); });
    connect(m_state, &DepositSheetState::changed, this, &DepositSheet::refresh);
    connect(m_state, &DepositSheetState::toastRequested, this, [this](ToastKind kind, const QString &text) { AppToast::show(this, kind, text); });
    // The account is reloaded as soon as the panel took the checkout, also while the
    // payment goes on in the browser.
    connect(m_state, &DepositSheetState::checkoutAnswered, this, [onPaid] {
        // The callback is copied into the connection, so it outlives the constructor's argument;
        // an empty one is skipped.
        if (onPaid) onPaid();
    });
    connect(m_state, &DepositSheetState::paid, this, [this] { closeSheet(this); });
    // First fill of the labels, chips and buttons, which have no content or visibility of their
    // own yet.
    refresh();
}

void DepositSheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

// Reads the pairs that the latest rebuildOrderTab() stored, so the list is empty until the order
// step has been shown.
QStringList DepositSheet::orderRows() const {
    QStringList out;
    for (const auto &[label, value] : m_orderRows) out << label + QStringLiteral(": ") + value;
    return out;
}

void DepositSheet::refresh() {
    const int step = m_state->step();
    m_steps->setText(QStringLiteral("%1  ›  %2").arg(translate(TR_KEY("deposit.amount_step")), translate(TR_KEY("purchase.order_info"))));
    // The step doubles as the page index: the amount tab was added first and is 0, the order tab
    // is 1.
    m_tabs->setCurrentIndex(step);
    // Writes the field just when it differs. setText() moves the cursor to the end, so doing it on
    // every change would disturb typing in the middle of the amount.
    if (m_field->text() != m_state->amountText()) m_field->setText(m_state->amountText());
    for (size_t i = 0; i < m_chips.size(); ++i) {
        // Chips are in yuan and the amount is in fen, so a chip of 50 is compared as 5000. A typed
        // amount that equals a chip marks it as well.
        const bool chosen = m_state->amountFen() == DepositSheetState::kChips[i] * 100;
        m_chips[i]->setProperty("kind", chosen ? "filled" : "outlined");
        // A style sheet rule that depends on a property is not evaluated again when the property
        // changes; unpolishing and polishing makes the new kind visible.
        m_chips[i]->style()->unpolish(m_chips[i]);
        m_chips[i]->style()->polish(m_chips[i]);
    }
    m_cost->setText(translate(TR_KEY("deposit.amount_label")) + QStringLiteral("  ") + formatPriceCny(m_state->amountFen()));
    m_submit->setVisible(step == 0);
    m_submit->setLoading(m_state->submitting());
    // During submission the button shows its loading look and is not blocked on top of it, even if
    // canSubmit() is false then.
    m_submit->setBlocked(!m_state->canSubmit() && !m_state->submitting());
    m_pay->setVisible(step == 1);
    // The order tab and the pay button's text depend on the order, so they are left alone in step
    // 0.
    if (step == 1) {
        rebuildOrderTab();
        m_pay->setText(translate(TR_KEY("purchase.pay_now"), {formatPriceCny(m_state->payAmount())}));
        m_pay->setLoading(m_state->paying());
        // Paying needs a chosen method; without one the button stays blocked.
        m_pay->setBlocked(!m_state->selectedPayment());
    }
}

// Builds the order tab from the state's current values. m_methodRows holds raw pointers to widgets
// that clearLayout() sends to deletion, so it is cleared along with them, as are the stored row
// texts.
void DepositSheet::rebuildOrderTab() {
    clearLayout(m_orderColumn);
    m_methodRows.clear();
    m_orderRows.clear();
    const AppTheme &theme = AppTheme::current();
    // Adds one line with the label at the left and the value at the right, and stores the same
    // texts in m_orderRows, so orderRows() reports what is on screen.
    const auto row = [this](const QString &key, const QString &value, const QString &style = QString()) {
        auto *line = new QWidget;
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(wrappedLabel(translate(key), style), 1);
        auto *v = wrappedLabel(value, style);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(v);
        m_orderColumn->addWidget(line);
        m_orderRows.emplace_back(translate(key), value);
    };
    m_orderColumn->addWidget(wrappedLabel(translate(TR_KEY("purchase.confirm_pay_title")), QStringLiteral("font-size:20px; font-weight:700;")));
    m_orderColumn->addWidget(headingLabel(TR_KEY("purchase.cost_detail")));
    row(TR_KEY("deposit.amount_label"), formatPriceCny(m_state->orderTotal()));
    // While there is no order detail, an empty one stands in, which leaves out the two bonus rows.
    const OrderDetail detail = m_state->orderDetail().value_or(OrderDetail{});
    // The bonus and the received amount are shown together, and just for a positive bonus. A
    // missing received amount appears as zero.
    if (detail.bounus.value_or(0) > 0) {
        row(TR_KEY("deposit.bonus_amount"), QStringLiteral("+ ") + formatPriceCny(*detail.bounus),
            QStringLiteral("color:%1;").arg(cssColor(theme.primaryText)));
        row(TR_KEY("deposit.actual_received"), formatPriceCny(detail.getAmount.value_or(0)), QStringLiteral("font-weight:700;"));
    }
    m_orderColumn->addWidget(headingLabel(TR_KEY("purchase.payment_method")));
    if (m_state->paymentMethods().empty()) {
        auto *none = wrappedLabel(translate(TR_KEY("purchase.no_payment_method")));
        none->setProperty("muted", true);
        m_orderColumn->addWidget(none);
    }
    for (const PaymentData &method : m_state->paymentMethods()) {
        // The tap keeps the id by value, because `method` refers to an element of the state's
        // list, which may have changed by the time of the tap.
        const qint64 id = method.id;
        const qint64 fee = m_state->feeFor(method);
        // A method without a fee gets an empty note instead of a zero amount.
        const QString note = fee > 0 ? translate(TR_KEY("purchase.fee_amount"), {formatPriceCny(fee)}) : QString();
        auto *tap = paymentMethodRow(method.name, m_state->selectedMethod() == id, note, [this, id] { m_state->selectMethod(id); });
        m_orderColumn->addWidget(tap);
        m_methodRows.push_back(tap);
    }
    // The fee row appears even at zero, while the note further down needs a fee above zero.
    row(TR_KEY("purchase.fee"), formatPriceCny(m_state->feeAmount()));
    row(TR_KEY("purchase.actual_amount"), formatPriceCny(m_state->payAmount()), QStringLiteral("font-weight:700;"));
    if (m_state->feeAmount() > 0) {
        auto *note = wrappedLabel(translate(TR_KEY("purchase.includes_fee"), {formatPriceCny(m_state->feeAmount())}), QStringLiteral("font-size:12px;"));
        note->setProperty("muted", true);
        m_orderColumn->addWidget(note);
    }
    // The previous box went with the cleared layout, so the pointer is replaced on each rebuild
    // and is null when there is no address to show. m_shownAddress is a member so that it survives
    // the rebuilds.
    m_addressBox = paymentAddressBoxOf(m_state, m_shownAddress);
    if (m_addressBox) m_orderColumn->addWidget(m_addressBox);
    m_orderColumn->addStretch(1);
}

DepositSheet *showDepositSheet(QWidget *context, std::function<void()> onPaid) {
    auto *sheet = new DepositSheet(std::move(onPaid));
    QPointer<DepositSheet> guard(sheet);
    // The coroutine takes its pointers as parameters, which are copied into its frame. Captures
    // would live in the lambda object, which is gone when this function returns while the
    // coroutine still waits.
    auto open = [](QWidget *context, QWidget *sheet) -> QCoro::Task<void> {
        auto shown = platform::showSheet(context, sheet);
        co_await std::move(shown);
    };
    platform::spawn(open(context, sheet), QStringLiteral("deposit sheet"));
    // Gives null if the sheet was already deleted before spawn() returned.
    return guard.data();
}
