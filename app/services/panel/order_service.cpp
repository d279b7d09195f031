/*
 * Sends the order and payment requests and chains them into one sequence for placing an order. The
 * single-call methods build a body or query, await the panel and check or convert the data.
 * placePlanOrder and placeDepositOrder differ only in the save step they give to placeOrder, which
 * clears pending orders, saves, reads the detail and then the payment methods. No state is kept
 * here, so the trade number returned by the save links the later steps.
 */
#include "services/panel/order_service.h"

#include "services/app_logger.h"
#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

namespace {

QCoro::Task<QString> saveOrder(json body) {
    auto call = panel::postData(QString::fromLatin1(panel_api::kOrderSave), std::move(body));
    const json data = co_await std::move(call);
    // Checked before the conversion, so that null, a number or an object ends in a
    // PanelAnswerError and not in the JSON library's type error.
    if (!data.is_string()) throw panel::PanelAnswerError("order answer carries no trade number");
    co_return QString::fromStdString(data.get<std::string>());
}

panel::Query tradeNoQuery(const QString &tradeNo) { return {{QStringLiteral("trade_no"), tradeNo}}; }

// No data is an empty list, data of another kind none.
std::optional<std::vector<PaymentData>> paymentMethodsOf(const json &data) {
    // Null passes this test and recordsOf turns it into an empty list, so callers can tell "no
    // methods" from an answer of the wrong kind, such as an object.
    if (!data.is_null() && !data.is_array()) return std::nullopt;
    return panel::recordsOf<PaymentData>(data);
}

} // namespace

QCoro::Task<std::vector<OrderEntry>> OrderService::fetchOrders() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kOrderFetch));
    const json data = co_await std::move(call);
    co_return panel::recordsOf<OrderEntry>(data);
}

QCoro::Task<void> OrderService::cancel(QString tradeNo) {
    json body = {{"trade_no", tradeNo.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kOrderCancel), std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> OrderService::cancelPendingOrders() {
    auto list = fetchOrders();
    const std::vector<OrderEntry> orders = co_await std::move(list);
    for (const OrderEntry &order : orders) {
        // A status that did not arrive as a number is never taken for pending, and an order
        // without a trade number cannot be named to the panel. With statuses 0, 3, 0 the first and
        // third orders are cancelled.
        if (!order.statusIsNumber || order.status != 0 || order.tradeNo.isEmpty()) continue;
        auto call = cancel(order.tradeNo);
        co_await std::move(call);
    }
}

QCoro::Task<QString> OrderService::savePlanOrder(qint64 planId, QString period, std::optional<QString> couponCode) {
    json body = {{"plan_id", planId}, {"period", period.toStdString()}};
    // The key is left out when no coupon is given; a given but empty coupon is still sent as an
    // empty text.
    if (couponCode) body["coupon_code"] = couponCode->toStdString();
    auto call = saveOrder(std::move(body));
    co_return co_await std::move(call);
}

QCoro::Task<QString> OrderService::saveDepositOrder(qint64 amountFen) {
    json body = {{"plan_id", 0}, {"period", "deposit"}, {"deposit_amount", amountFen}};
    auto call = saveOrder(std::move(body));
    co_return co_await std::move(call);
}

QCoro::Task<std::optional<OrderEntry>> OrderService::fetchOrder(QString tradeNo) {
    auto call = panel::getData(QString::fromLatin1(panel_api::kOrderDetail), tradeNoQuery(tradeNo));
    const json data = co_await std::move(call);
    if (!data.is_object()) co_return std::nullopt;
    co_return OrderEntry::fromJson(data);
}

QCoro::Task<json> OrderService::checkStatus(QString tradeNo) {
    auto call = panel::getData(QString::fromLatin1(panel_api::kOrderCheck), tradeNoQuery(tradeNo));
    co_return co_await std::move(call);
}

QCoro::Task<std::optional<std::vector<PaymentData>>> OrderService::fetchPaymentMethods() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kPaymentMethods));
    const json data = co_await std::move(call);
    co_return paymentMethodsOf(data);
}

QCoro::Task<json> OrderService::checkout(QString tradeNo, qint64 methodId) {
    json body = {{"trade_no", tradeNo.toStdString()}, {"method", methodId}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kOrderCheckout), std::move(body));
    co_return co_await std::move(call);
}

QCoro::Task<OrderService::PlacedOrder> OrderService::placePlanOrder(qint64 planId, QString period,
                                                                    std::optional<QString> couponCode,
                                                                    StillWanted stillWanted) {
    // The lambda holds copies because placeOrder calls it only after the cancelling has been
    // awaited, when this function has long returned. The flag turns on logging of the payment
    // methods, which deposits leave off.
    return placeOrder([planId, period, couponCode] { return savePlanOrder(planId, period, couponCode); }, true,
                      std::move(stillWanted));
}

QCoro::Task<OrderService::PlacedOrder> OrderService::placeDepositOrder(qint64 amountFen, StillWanted stillWanted) {
    return placeOrder([amountFen] { return saveDepositOrder(amountFen); }, false, std::move(stillWanted));
}

QCoro::Task<OrderService::PlacedOrder> OrderService::placeOrder(std::function<QCoro::Task<QString>()> save, bool logMethods,
                                                                StillWanted stillWanted) {
    try {
        // The try covers both reading the list and each cancel, so a failure in either skips the
        // remaining cancels and goes on to the save.
        auto cancelling = cancelPendingOrders();
        co_await std::move(cancelling);
    } catch (...) {
        // The orders that are left stay pending; the new order is made all the same.
    }
    PlacedOrder placed;
    auto saving = save();
    // From here on the order exists at the panel. A failure or Abandoned further down does not
    // undo it; it stays in the order list, where a later run can cancel it while it is pending.
    placed.tradeNo = co_await std::move(saving);
    auto read = fetchOrder(placed.tradeNo);
    const std::optional<OrderEntry> order = co_await std::move(read);
    if (!order) throw panel::PanelAnswerError("order detail is not an object");
    placed.detail = order->amounts;
    // An empty function counts as still wanted. It is asked once only, so a caller that goes away
    // during the next request is not noticed here.
    if (stillWanted && !stillWanted()) throw Abandoned();
    auto call = panel::getData(QString::fromLatin1(panel_api::kPaymentMethods));
    const json data = co_await std::move(call);
    // Logged before the shape check, so data that is then rejected is in the log too.
    if (logMethods) appLogger().info(QStringLiteral("Fetched payment methods: ") + QString::fromStdString(data.dump()));
    auto methods = paymentMethodsOf(data);
    if (!methods) throw panel::PanelAnswerError("payment methods are not a list");
    placed.methods = std::move(*methods);
    co_return placed;
}
