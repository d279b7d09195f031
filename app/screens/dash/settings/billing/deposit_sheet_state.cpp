/*
 * Turns the text of the amount field into fen, checks it against the accepted range and, if it
 * fits, passes a deposit order of that amount to placeOrder().
 */
#include "screens/dash/settings/billing/deposit_sheet_state.h"

#include "platform/localization.h"
#include "services/toast.h"

#include <QRegularExpression>

DepositSheetState::DepositSheetState(platform::UrlOpener &browser, QObject *parent) : CheckoutState(browser, parent) {}

void DepositSheetState::setAmountText(const QString &text) {
    if (text == m_amountText) return;
    m_amountText = text;
    emit changed();
}

void DepositSheetState::chooseChip(qint64 yuan) { setAmountText(QString::number(yuan)); }

qint64 DepositSheetState::parseAmountFen(const QString &text) {
    // Decimal digits only, so "010" is ten yuan, never an octal eight.
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,9}$"));
    const QString trimmed = text.trimmed();
    if (!form.match(trimmed).hasMatch()) return 0;
    // At most nine digits get here, so neither the conversion nor the multiplication can overflow;
    // "50" gives 5000.
    return trimmed.toLongLong() * 100;
}

qint64 DepositSheetState::amountFen() const { return parseAmountFen(m_amountText); }

bool DepositSheetState::canSubmit() const {
    const qint64 fen = amountFen();
    return !submitting() && fen >= kMinFen && fen <= kMaxFen;
}

QCoro::Task<void> DepositSheetState::submitOrder() {
    const qint64 fen = amountFen();
    if (fen < kMinFen) {
        emit toastRequested(ToastKind::error, translate(TR_KEY("deposit.amount_min")));
        // A task with nothing to do, so the caller can spawn a refusal just like an order.
        return []() -> QCoro::Task<void> { co_return; }();
    }
    if (fen > kMaxFen) {
        emit toastRequested(ToastKind::error, translate(TR_KEY("deposit.amount_max")));
        return []() -> QCoro::Task<void> { co_return; }();
    }
    // Captured by value: the order keeps the amount checked above even if the field changes
    // meanwhile.
    return placeOrder([fen](OrderService::StillWanted wanted) { return OrderService::placeDepositOrder(fen, std::move(wanted)); },
                      QStringLiteral("deposit creation failed: "));
}
