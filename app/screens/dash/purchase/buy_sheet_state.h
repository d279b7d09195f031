#pragma once
// The buy sheet's fields and operations, without widgets. Step 0 picks the period of
// one plan (or its traffic reset) and may check a coupon; submitting creates the order
// on the panel (pending orders of the user are cancelled first) and moves to step 1,
// which shows what the panel will charge, the payment methods with their fees, and
// pays by the panel's checkout.

#include "models/coupon.h"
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

// What a checkout answer comes to: paid (the panel answered true), a payment page
// handed to the browser, or a failure with the text to show. Only http and https
// addresses are opened; another answer, or an address the browser was not given, is a
// failure, never a success.
struct CheckoutOutcome {
    bool ok = false;
    bool openedPaymentPage = false;
    QString error; // translated, when not ok
};
CheckoutOutcome settleCheckoutAnswer(const nlohmann::json &data);

class BuySheetState : public QObject {
    Q_OBJECT
public:
    // `periodKey` and `priceFen` are the period preselected when the sheet opens;
    // `showResetPrice` makes it sell the traffic reset of the plan.
    BuySheetState(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice = false,
                  QObject *parent = nullptr);

    const PlanData &plan() const { return m_plan; }
    bool showResetPrice() const { return m_showResetPrice; }
    int step() const { return m_step; }
    const QString &periodKey() const { return m_periodKey; }
    qint64 periodFen() const { return m_periodFen; }

    const QString &couponText() const { return m_couponText; }
    // The field's text. A coupon checked for another code than the one now in the field
    // is dropped, so the price never keeps a discount for a code that is gone.
    void setCouponText(const QString &text);
    bool checkingCoupon() const { return m_checks > 0; }
    const std::optional<CouponData> &coupon() const { return m_coupon; }
    const std::optional<QString> &couponMessage() const { return m_couponMessage; }

    bool submitting() const { return m_submitting; }
    const QString &tradeNo() const { return m_tradeNo; }
    const std::optional<OrderDetail> &orderDetail() const { return m_orderDetail; }
    const std::vector<PaymentData> &paymentMethods() const { return m_methods; }
    std::optional<qint64> selectedMethod() const { return m_selectedMethod; }
    bool paying() const { return m_paying; }

    // The priced periods the sheet offers: the reset alone in a reset sheet, else every
    // sold period.
    std::vector<PeriodOffer> availablePeriods() const;
    qint64 discountFen() const;
    qint64 finalFen() const;
    // The order total the panel returned (0 when it gave none).
    qint64 orderTotal() const;
    const PaymentData *selectedPayment() const;
    // A method's fee on the order total.
    qint64 feeFor(const PaymentData &method) const;
    qint64 feeAmount() const;
    qint64 payAmount() const;

    // A period chip: the new period, and a coupon that does not apply to it dropped.
    void choosePeriod(const QString &key, qint64 priceFen);
    void selectMethod(qint64 id);

    // Checks the code in the field with the panel; an empty field does nothing.
    QCoro::Task<void> validateCoupon();
    // Creates the order; a second call while one runs does nothing.
    QCoro::Task<void> submitOrder();
    // Pays by checkout with the selected method; nothing without one or while paying.
    QCoro::Task<void> pay();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The order is paid or its payment page is open: the sheet closes.
    void paid();

private:
    PlanData m_plan;
    bool m_showResetPrice;
    int m_step = 0;
    QString m_periodKey;
    qint64 m_periodFen;
    QString m_couponText;
    int m_checks = 0;
    std::optional<CouponData> m_coupon;
    QString m_couponCode; // the code the held coupon was checked for
    std::optional<QString> m_couponMessage;
    bool m_submitting = false;
    QString m_tradeNo;
    std::optional<OrderDetail> m_orderDetail;
    std::vector<PaymentData> m_methods;
    std::optional<qint64> m_selectedMethod;
    bool m_paying = false;
};
