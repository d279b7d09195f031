#pragma once
// The buy sheet's fields and operations, without widgets. Step 0 picks the period of
// one plan (or its traffic reset) and may check a coupon; submitting creates the order
// on the panel (pending orders of the user are cancelled first) and moves to step 1,
// which shows what the panel will charge, the payment methods with their fees, and
// pays by the panel's checkout.

#include "models/coupon.h"
#include "screens/dash/purchase/checkout_state.h"
#include "models/order.h"
#include "models/payment.h"
#include "models/plan.h"
#include "services/toast.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class BuySheetState : public CheckoutState {
    Q_OBJECT
public:
    // `periodKey` and `priceFen` are the period preselected when the sheet opens;
    // `showResetPrice` makes it sell the traffic reset of the plan.
    BuySheetState(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice = false,
                  platform::UrlOpener &browser = platform::UrlOpener::desktop(), QObject *parent = nullptr);

    const PlanData &plan() const { return m_plan; }
    bool showResetPrice() const { return m_showResetPrice; }
    const QString &periodKey() const { return m_periodKey; }
    qint64 periodFen() const { return m_periodFen; }

    const QString &couponText() const { return m_couponText; }
    // The field's text. A coupon checked for another code than the one now in the field
    // is dropped, so the price never keeps a discount for a code that is gone.
    void setCouponText(const QString &text);
    bool checkingCoupon() const { return m_checks > 0; }
    const std::optional<CouponData> &coupon() const { return m_coupon; }
    const std::optional<QString> &couponMessage() const { return m_couponMessage; }


    // The priced periods the sheet offers: the reset alone in a reset sheet, else every
    // sold period.
    std::vector<PeriodOffer> availablePeriods() const;
    qint64 discountFen() const;
    qint64 finalFen() const;

    // A period chip: the new period, and a coupon that does not apply to it dropped.
    void choosePeriod(const QString &key, qint64 priceFen);

    // Checks the code in the field with the panel; an empty field does nothing.
    QCoro::Task<void> validateCoupon();
    // Creates the order; a second call while one runs does nothing.
    QCoro::Task<void> submitOrder();

private:
    PlanData m_plan;
    bool m_showResetPrice;
    QString m_periodKey;
    qint64 m_periodFen;
    QString m_couponText;
    int m_checks = 0;
    std::optional<CouponData> m_coupon;
    QString m_couponCode; // the code the held coupon was checked for
    std::optional<QString> m_couponMessage;
};
