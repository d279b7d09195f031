/*
 * Reads an order together with the payment methods, watches a pending one for payment, and runs
 * its checkout and cancel. Each successful load ends in keep(), which stores the answer, reports
 * an order that has just been settled, and decides whether the poll timer runs. The poll itself
 * never changes the order: when the status moves, it starts a load. Checkout and cancel exclude
 * each other through their two flags, and emit changed() when these turn.
 */
#include "screens/dash/settings/billing/order_detail_state.h"

#include "components/state_action.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "screens/dash/purchase/buy_sheet_state.h"
#include "services/panel/order_service.h"
#include "services/payment_return.h"
#include "services/request.h"
#include "services/toast.h"

#include <algorithm>

OrderDetailPageState::OrderDetailPageState(QString tradeNo, platform::UrlOpener &browser, QObject *parent)
    : ListPageState({}, parent), m_tradeNo(std::move(tradeNo)), m_browser(browser) {
    m_poll.setInterval(platform::durations::orderStatusPoll());
    m_poll.setRepeating(true);
    m_poll.setCallback([this] { platform::spawn(pollOnce(), QStringLiteral("order status poll")); });
    // Back from paying in the browser: the order is read again at once.
    connect(&PaymentReturn::instance(), &PaymentReturn::returned, this,
            [this] { platform::spawn(load(), QStringLiteral("order reload")); });
}

qint64 OrderDetailPageState::totalAmount() const { return m_order ? m_order->amounts.totalAmount.value_or(0) : 0; }

// The choice outlives a reload, so the chosen id may be missing from a newer list; the fee is then
// 0.
qint64 OrderDetailPageState::fee() const {
    if (!m_chosen) return 0;
    const auto it = std::find_if(m_methods.begin(), m_methods.end(), [this](const PaymentData &m) { return m.id == *m_chosen; });
    return it == m_methods.end() ? 0 : it->orderFee(totalAmount());
}

qint64 OrderDetailPageState::payAmount() const { return saturatingAdd(totalAmount(), fee()); }

// With nothing to pay the rows stay hidden, but keep() has still chosen the first method, and
// checkout() needs one.
bool OrderDetailPageState::showsMethods() const { return !m_methods.empty() && payAmount() > 0; }

void OrderDetailPageState::chooseMethod(qint64 id) {
    m_chosen = id;
    emit changed();
}

QCoro::Task<OrderDetailPageState::Answer> OrderDetailPageState::fetch() {
    auto order = OrderService::fetchOrder(m_tradeNo);
    auto methods = OrderService::fetchPaymentMethods();
    auto both = platform::whenAll(std::move(order), std::move(methods));
    auto [entry, list] = co_await std::move(both);
    // When no list of methods comes, the order is still shown, with no methods to choose from.
    co_return Answer{std::move(entry), list.value_or(std::vector<PaymentData>{})};
}

void OrderDetailPageState::keep(Answer &&answer) {
    // An order seen pending that is no longer: paid (the balance and the plan changed)
    // or cancelled.
    const bool wasPending = isPending();
    m_order = std::move(answer.order);
    if (wasPending && m_order && !m_order->isPending())
        PaymentReturn::instance().orderSettled(m_tradeNo, OrderEntry::isPaidStatus(m_order->status));
    m_methods = std::move(answer.methods);
    // A choice already made is kept, so a reload does not throw the user back to the first method.
    if (!m_methods.empty() && !m_chosen) m_chosen = m_methods.front().id;
    startPolling();
}

QCoro::Task<bool> OrderDetailPageState::load() {
    return loadWith<Answer>([this] { return fetch(); }, [this](Answer &&answer) { keep(std::move(answer)); });
}

void OrderDetailPageState::startPolling() {
    // Stopping first means a load gives the timer a fresh interval, and that an order no longer
    // pending is not polled again.
    m_poll.stop();
    if (isPending()) m_poll.start();
}

QCoro::Task<void> OrderDetailPageState::pollOnce() {
    auto action = attemptAction(this, [this] { return OrderService::checkStatus(m_tradeNo); });
    auto answer = co_await std::move(action);
    // A failed poll is not reported: the next tick asks again.
    if (answer.failure || answer.gone || !m_poll.isActive()) co_return;
    const nlohmann::json &status = *answer.value;
    // "0" and 0 are the same pending status; no status says nothing.
    if (status.is_null() || platform::jsonInt(status) == qint64(0)) co_return;
    // Stopped before the load so that no further tick asks meanwhile; keep() starts it again if
    // the order is still pending.
    m_poll.stop();
    platform::spawn(load(), QStringLiteral("order reload"));
}

QCoro::Task<void> OrderDetailPageState::checkout() {
    if (!m_chosen || m_paying || m_cancelling) co_return;
    m_paying = true;
    emit changed();
    auto action = attemptAction(this, [this] { return OrderService::checkout(m_tradeNo, *m_chosen); });
    auto answer = co_await std::move(action);
    if (answer.gone) co_return;
    // The value is read on success alone, as a failed answer has none to settle.
    const CheckoutOutcome outcome =
        answer.failure ? checkoutFailed(answer.failure) : settleCheckoutAnswer(*answer.value, m_tradeNo, m_browser);
    m_paying = false;
    // Assigned in each case, so an address left from an earlier attempt disappears when the new
    // attempt has none.
    m_paymentAddress = outcome.unopenedAddress;
    emit changed();
    if (outcome.unopenedAddress) {
        // Shown on the page to open by hand; the polling notices the payment.
    } else if (!outcome.ok) {
        emit toastRequested(ToastKind::error, outcome.error);
    } else if (!outcome.openedPaymentPage) {
        // Paid at once: the page shows the new status. A payment page in the browser
        // is noticed by the polling.
        emit toastRequested(ToastKind::success, translate(TR_KEY("purchase.pay_success")));
        platform::spawn(load(), QStringLiteral("order reload"));
    }
}

void OrderDetailPageState::copyPaymentAddress() {
    copyShownPaymentAddress(m_paymentAddress, [this](ToastKind kind, const QString &text) { emit toastRequested(kind, text); });
}

void OrderDetailPageState::openPaymentAddress() {
    // If this returns false, the address stays and the page keeps its box for another try.
    if (!reopenShownPaymentAddress(m_paymentAddress, m_browser,
                                   [this](ToastKind kind, const QString &text) { emit toastRequested(kind, text); }))
        return;
    // The polling notices the payment.
    m_paymentAddress.reset();
    emit changed();
}

QCoro::Task<void> OrderDetailPageState::cancelOrder() {
    if (m_cancelling || m_paying) co_return;
    m_cancelling = true;
    emit changed();
    auto action = attemptAction(this, [this] { return OrderService::cancel(m_tradeNo); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    m_cancelling = false;
    emit changed();
    if (outcome.failure) {
        toastActionFailure(this, outcome.failure, TR_KEY("network.operation_failed"));
        co_return;
    }
    // The order held here still counts as pending, so the timer must be stopped by hand.
    // cancelled() comes last because the page closes on it.
    m_poll.stop();
    PaymentReturn::instance().orderSettled(m_tradeNo, false);
    emit toastRequested(ToastKind::success, translate(TR_KEY("orders.status_cancelled")));
    emit cancelled();
}
