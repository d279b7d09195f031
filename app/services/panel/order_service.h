#pragma once
// Orders and their payment: the order list, new plan and deposit orders, one order's
// detail and status, cancelling, the payment methods and the checkout. Failures as
// services/panel/panel_call.h says.

#include "models/order.h"
#include "models/payment.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class OrderService {
public:
    // GET user/order/fetch: the orders in the panel's order; data that is no list gives
    // none.
    static QCoro::Task<std::vector<OrderEntry>> fetchOrders();
    // POST user/order/cancel {"trade_no"}.
    static QCoro::Task<void> cancel(QString tradeNo);
    // Cancels, one after the other, every order of the list whose status is the number
    // 0; the first failure ends it.
    static QCoro::Task<void> cancelPendingOrders();

    // POST user/order/save {"plan_id", "period", "coupon_code"? (only when given)}: the
    // new order's trade number; data that is no text is a PanelAnswerError.
    static QCoro::Task<QString> savePlanOrder(qint64 planId, QString period, std::optional<QString> couponCode);
    // POST user/order/save {"plan_id": 0, "period": "deposit", "deposit_amount": fen}.
    static QCoro::Task<QString> saveDepositOrder(qint64 amountFen);

    // GET user/order/detail?trade_no=: the order when the data is an object.
    static QCoro::Task<std::optional<OrderEntry>> fetchOrder(QString tradeNo);
    // GET user/order/check?trade_no=: the data as sent (the order's status number, or
    // null when there is none).
    static QCoro::Task<nlohmann::json> checkStatus(QString tradeNo);

    // GET user/order/getPaymentMethod: the methods in the panel's order (entries that
    // are not objects left out); no data is an empty list, data of another kind none.
    static QCoro::Task<std::optional<std::vector<PaymentData>>> fetchPaymentMethods();
    // POST user/order/checkout {"trade_no", "method"}: the data as sent (a payment
    // address, true for an order that needs no payment, or anything else).
    static QCoro::Task<nlohmann::json> checkout(QString tradeNo, qint64 methodId);

    // A new order as the panel created it, with what paying it needs.
    struct PlacedOrder {
        QString tradeNo;
        OrderDetail detail;
        std::vector<PaymentData> methods;
    };
    // The asker went away while the road ran: nothing further was sent.
    class Abandoned : public std::runtime_error {
    public:
        Abandoned() : std::runtime_error("the order road was left") {}
    };
    // Asked once the order's detail is read: false (the sheet that asked has gone) ends
    // the road with Abandoned before the payment methods are asked for.
    using StillWanted = std::function<bool()>;

    // The one road of every new plan order: the user's pending orders are cancelled
    // first (a failure there only ends the cancelling), then the order is saved and its
    // detail and the payment methods are read. A detail that is no object, or methods
    // that are no list, are a PanelAnswerError.
    static QCoro::Task<PlacedOrder> placePlanOrder(qint64 planId, QString period, std::optional<QString> couponCode,
                                                   StillWanted stillWanted = {});
    // The same road for a balance deposit of `amountFen`.
    static QCoro::Task<PlacedOrder> placeDepositOrder(qint64 amountFen, StillWanted stillWanted = {});

private:
    static QCoro::Task<PlacedOrder> placeOrder(std::function<QCoro::Task<QString>()> save, bool logMethods,
                                               StillWanted stillWanted);
};
