#pragma once
// One order's fields and operations, without widgets: the order and the payment
// methods, read together; the chosen method and its fee; paying through the panel's
// checkout (the buy sheet's rule for what its answer comes to); cancelling; and, while
// the order is pending, asking the panel at an interval whether it was paid.

#include "components/list_page_state.h"
#include "models/order.h"
#include "models/payment.h"
#include "platform/clock.h"
#include "platform/url_opener.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class OrderDetailPageState : public ListPageState {
    Q_OBJECT
public:
    // The payment pages of a checkout go to `browser`.
    explicit OrderDetailPageState(QString tradeNo, platform::UrlOpener &browser = platform::UrlOpener::desktop(),
                                  QObject *parent = nullptr);

    const QString &tradeNo() const { return m_tradeNo; }
    // The order of the last successful load; none when the panel gave no object.
    const std::optional<OrderEntry> &order() const { return m_order; }
    const std::vector<PaymentData> &methods() const { return m_methods; }
    // Set by the first load that brought methods, kept across reloads.
    std::optional<qint64> chosenMethod() const { return m_chosen; }
    bool paying() const { return m_paying; }
    bool cancelling() const { return m_cancelling; }
    // The payment page of the last checkout when no browser could be given it.
    const std::optional<QUrl> &paymentAddress() const { return m_paymentAddress; }
    bool polling() const { return m_poll.isActive(); }
    bool empty() const override { return !m_order; }

    qint64 status() const { return m_order ? m_order->status : 0; }
    bool isPending() const { return m_order && m_order->isPending(); }
    bool isDeposit() const { return m_order && m_order->isDeposit(); }
    qint64 totalAmount() const;
    // The chosen method's fee on the order total; 0 without a chosen method that is
    // still offered, and 0 when the total is 0 or less.
    qint64 fee() const;
    qint64 payAmount() const;
    // The method list shows only when there is something to pay.
    bool showsMethods() const;

    void chooseMethod(qint64 id);

    // Reads the order and the methods at once; starts the polling for a pending order.
    QCoro::Task<bool> load() override;
    // Pays with the chosen method; nothing without one or while paying or cancelling.
    QCoro::Task<void> checkout();
    // The shown payment address: to the clipboard, or to the browser once more.
    void copyPaymentAddress();
    void openPaymentAddress();
    // Cancels the order; on success `cancelled` asks the view to close.
    QCoro::Task<void> cancelOrder();

signals:
    void cancelled();

private:
    struct Answer {
        std::optional<OrderEntry> order;
        std::vector<PaymentData> methods;
    };
    QCoro::Task<Answer> fetch();
    void keep(Answer &&answer);
    void startPolling();
    QCoro::Task<void> pollOnce();

    QString m_tradeNo;
    platform::UrlOpener &m_browser;
    std::optional<OrderEntry> m_order;
    std::vector<PaymentData> m_methods;
    std::optional<qint64> m_chosen;
    bool m_paying = false;
    bool m_cancelling = false;
    std::optional<QUrl> m_paymentAddress;
    platform::Timer m_poll;
};
