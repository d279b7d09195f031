#pragma once
// The order side that the buy sheet and the deposit sheet share, without widgets: the
// one road of a new order (the user's pending orders cancelled, the order saved, its
// detail and the payment methods read), the methods with their fees on the order total
// the panel returned, and paying by the panel's checkout.

#include "models/order.h"
#include "models/payment.h"
#include "platform/url_opener.h"
#include "services/panel/order_service.h"
#include "services/toast.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

// What a checkout answer comes to: paid (the panel answered true), a payment page
// handed to the browser, a payment page the browser could not be given (its address is
// shown for the user to copy or open), or a failure with the text to show. The answer
// is read tolerantly (surrounding blanks and line ends dropped, characters that strict
// parsing refuses kept) and then must be an http or https address with a host; another
// answer is a failure, never a success.
struct CheckoutOutcome {
    bool ok = false;
    bool openedPaymentPage = false;
    std::optional<QUrl> unopenedAddress; // a valid payment page that no browser took
    QString error;                       // translated, when neither ok nor an address
};
// The payment of order `tradeNo` is followed outside the application from a page handed
// on (or shown), and an order paid at once is announced (services/payment_return).
CheckoutOutcome settleCheckoutAnswer(const nlohmann::json &data, const QString &tradeNo, platform::UrlOpener &browser);
// A payment page as the panel gave it, read tolerantly; none unless it is an http or
// https address with a host.
std::optional<QUrl> paymentAddressOf(const QString &text);
CheckoutOutcome checkoutFailed(const std::exception_ptr &failure);
// The two actions on a payment address shown by hand, as the sheets and the order page
// share them, each saying what happened through `toast`: the address to the clipboard,
// and to the browser once more (true when a browser took it, so it need not be shown).
using ToastSink = std::function<void(ToastKind, const QString &)>;
void copyShownPaymentAddress(const std::optional<QUrl> &address, const ToastSink &toast);
bool reopenShownPaymentAddress(const std::optional<QUrl> &address, platform::UrlOpener &browser, const ToastSink &toast);

class CheckoutState : public QObject {
    Q_OBJECT
public:
    int step() const { return m_step; }
    bool submitting() const { return m_submitting; }
    const QString &tradeNo() const { return m_tradeNo; }
    const std::optional<OrderDetail> &orderDetail() const { return m_orderDetail; }
    const std::vector<PaymentData> &paymentMethods() const { return m_methods; }
    std::optional<qint64> selectedMethod() const { return m_selectedMethod; }
    bool paying() const { return m_paying; }
    // The payment page of the checkout when no browser could be given it: the sheet
    // shows it with a copy and an open action.
    const std::optional<QUrl> &paymentAddress() const { return m_paymentAddress; }

    // The order total the panel returned (0 when it gave none).
    qint64 orderTotal() const;
    const PaymentData *selectedPayment() const;
    // A method's fee on the order total.
    qint64 feeFor(const PaymentData &method) const;
    qint64 feeAmount() const;
    qint64 payAmount() const;

    void selectMethod(qint64 id);
    // Pays by checkout with the selected method; nothing without one or while paying.
    QCoro::Task<void> pay();
    // The shown payment address: to the clipboard, or to the browser once more (the
    // sheet then closes as after a checkout that opened it).
    void copyPaymentAddress();
    void openPaymentAddress();
    // Back from paying outside the application: the order's status is read, and a paid
    // order closes the sheet as paid.
    QCoro::Task<void> checkPaid();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The checkout request succeeded, before its answer is looked at.
    void checkoutAnswered();
    // The order is paid or its payment page is open: the sheet closes.
    void paid();

protected:
    // Payment pages go to `browser`.
    explicit CheckoutState(platform::UrlOpener &browser, QObject *parent = nullptr);
    // Step 0 to step 1 through `place`, which is given whether the sheet is still there;
    // a second call while one runs does nothing. A failure is logged as `failureLog`
    // followed by the error and shown as a toast.
    using PlaceOrder = std::function<QCoro::Task<OrderService::PlacedOrder>(OrderService::StillWanted)>;
    QCoro::Task<void> placeOrder(PlaceOrder place, QString failureLog);

private:
    platform::UrlOpener &m_browser;
    int m_step = 0;
    bool m_submitting = false;
    QString m_tradeNo;
    std::optional<OrderDetail> m_orderDetail;
    std::vector<PaymentData> m_methods;
    std::optional<qint64> m_selectedMethod;
    bool m_paying = false;
    std::optional<QUrl> m_paymentAddress;
    bool m_checkingPaid = false;
};
