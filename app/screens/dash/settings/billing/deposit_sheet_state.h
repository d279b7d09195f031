#pragma once
// The deposit sheet's fields and operations, without widgets: the amount typed or
// chosen, and the buy sheet's order side (the one road of a new order, the methods with
// their fees, the checkout) with a deposit order of that amount.

#include "screens/dash/purchase/checkout_state.h"

#include <QString>

#include <array>

class DepositSheetState : public CheckoutState {
    Q_OBJECT
public:
    // The amount chips, in yuan.
    static constexpr std::array<qint64, 6> kChips = {10, 30, 50, 100, 200, 500};
    // Accepted amounts, in fen.
    static constexpr qint64 kMinFen = 100;
    static constexpr qint64 kMaxFen = 100000;

    // Payment pages go to `browser`.
    explicit DepositSheetState(platform::UrlOpener &browser = platform::UrlOpener::desktop(), QObject *parent = nullptr);

    const QString &amountText() const { return m_amountText; }
    void setAmountText(const QString &text);
    // A chip: its number in the field.
    void chooseChip(qint64 yuan);
    // What the field says, read in base 10 as whole yuan, in fen; 0 when it is no whole
    // number.
    qint64 amountFen() const;
    static qint64 parseAmountFen(const QString &text);
    bool canSubmit() const;

    // Creates the deposit order; amounts outside the range are refused with a toast.
    QCoro::Task<void> submitOrder();

private:
    QString m_amountText;
};
