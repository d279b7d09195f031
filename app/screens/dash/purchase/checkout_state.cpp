/*
 * Carries an order from its creation to its payment. placeOrder() fills the trade number, the
 * detail and the methods, then moves to step 1; pay() sends the selected method to the panel and
 * settleCheckoutAnswer() turns the reply into one outcome. When no browser takes the payment page,
 * its address is kept for the user to copy or open by hand. A return from paying outside leads to
 * checkPaid(). Each coroutine sets its busy flag before it waits and touches no member once the
 * action reports the object gone.
 */
#include "screens/dash/purchase/checkout_state.h"

#include "components/state_action.h"
#include "platform/async.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "platform/url_opener.h"
#include "services/app_logger.h"
#include "services/payment_return.h"
#include "services/request.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

const QString kLog = QStringLiteral("[Purchase] ");

} // namespace

std::optional<QUrl> paymentAddressOf(const QString &text) {
    // Panels write payment links as they come: a query with "|", "{" or a blank, a line
    // end after the link. Read as a browser would, then judged by scheme and host.
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!platform::UrlOpener::isOpenable(url)) return std::nullopt;
    return url;
}

CheckoutOutcome settleCheckoutAnswer(const nlohmann::json &data, const QString &tradeNo, platform::UrlOpener &browser) {
    // Only true counts as paid. A plain false is no string either, so it falls through to the
    // failure at the end.
    if (data.is_boolean() && data.get<bool>()) {
        PaymentReturn::instance().orderSettled(tradeNo, true);
        return {true, false, std::nullopt, {}};
    }
    if (data.is_string()) {
        const std::optional<QUrl> url = paymentAddressOf(QString::fromStdString(data.get<std::string>()));
        if (!url) {
            // The address itself may carry a payment token: it stays out of the log.
            appLogger().warning(kLog + QStringLiteral("payment address refused: not an http or https address"));
            return {false, false, std::nullopt, translate(TR_KEY("purchase.pay_address_refused"))};
        }
        // Registered before the browser is tried, so the order is followed on both ways out: page
        // opened, or address shown.
        PaymentReturn::instance().expect(tradeNo);
        if (!browser.open(*url)) {
            appLogger().warning(kLog + QStringLiteral("the payment page could not be opened; its address is shown instead"));
            return {false, false, url, {}};
        }
        // Here ok means that the sheet has done its part, not that the order is paid;
        // openedPaymentPage tells the two apart.
        return {true, true, std::nullopt, {}};
    }
    appLogger().warning(kLog + QStringLiteral("checkout answered neither true nor a payment address"));
    return {false, false, std::nullopt, translate(TR_KEY("purchase.pay_failed"))};
}

CheckoutOutcome checkoutFailed(const std::exception_ptr &failure) {
    appLogger().error(kLog + QStringLiteral("checkout failed: ") + platform::describeException(failure));
    return {false, false, std::nullopt, extractErrorMessage(failure, translate(TR_KEY("purchase.pay_failed")))};
}

void copyShownPaymentAddress(const std::optional<QUrl> &address, const ToastSink &toast) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!address || !clipboard) return;
    // The fully encoded form turns a blank or a "|" that tolerant reading let through into percent
    // codes, so the pasted link stays in one piece.
    clipboard->setText(address->toString(QUrl::FullyEncoded));
    toast(ToastKind::success, translate(TR_KEY("purchase.pay_address_copied")));
}

bool reopenShownPaymentAddress(const std::optional<QUrl> &address, platform::UrlOpener &browser, const ToastSink &toast) {
    if (!address) return false;
    if (browser.open(*address)) return true;
    toast(ToastKind::error, translate(TR_KEY("purchase.browser_failed")));
    return false;
}

CheckoutState::CheckoutState(platform::UrlOpener &browser, QObject *parent) : QObject(parent), m_browser(browser) {
    // Back from paying elsewhere: while the sheet still shows the order, its status says
    // whether the payment went through.
    connect(&PaymentReturn::instance(), &PaymentReturn::returned, this, [this] {
        // In step 0 there is no order to ask about, so a return is ignored.
        if (m_step == 1) platform::spawn(checkPaid(), QStringLiteral("order status after payment"));
    });
}

qint64 CheckoutState::orderTotal() const { return m_orderDetail ? m_orderDetail->totalAmount.value_or(0) : 0; }

// The pointer leads into m_methods and is good only until placeOrder() replaces that list. It is
// null when nothing is selected or the id is not in the list.
const PaymentData *CheckoutState::selectedPayment() const {
    if (!m_selectedMethod) return nullptr;
    const auto it = std::find_if(m_methods.begin(), m_methods.end(),
                                 [this](const PaymentData &m) { return m.id == *m_selectedMethod; });
    return it == m_methods.end() ? nullptr : &*it;
}

qint64 CheckoutState::feeFor(const PaymentData &method) const { return method.orderFee(orderTotal()); }

qint64 CheckoutState::feeAmount() const {
    const PaymentData *method = selectedPayment();
    return method ? feeFor(*method) : 0;
}

// Starts from the panel's total, not the plan's price: a total of 5000 with a fee of 150 gives
// 5150, and without a selected method it stays 5000.
qint64 CheckoutState::payAmount() const { return saturatingAdd(orderTotal(), feeAmount()); }

// The id is not checked here; with an unknown one the fee is 0 and pay() does nothing.
void CheckoutState::selectMethod(qint64 id) {
    m_selectedMethod = id;
    emit changed();
}

QCoro::Task<void> CheckoutState::placeOrder(PlaceOrder place, QString failureLog) {
    if (m_submitting) co_return;
    QPointer<CheckoutState> self(this);
    m_submitting = true;
    emit changed();

    // The callback holds its own QPointer, which turns null with this object, so the running steps
    // can ask at any time whether the sheet still wants the order.
    auto action = attemptAction(this, [&place, self] { return place([self] { return !self.isNull(); }); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    m_submitting = false;
    if (outcome.failure) {
        appLogger().error(failureLog + platform::describeException(outcome.failure));
        emit changed();
        toastActionFailure(this, outcome.failure, TR_KEY("purchase.order_failed"));
        co_return;
    }
    OrderService::PlacedOrder &placed = *outcome.value;
    m_tradeNo = placed.tradeNo;
    m_orderDetail = placed.detail;
    m_methods = std::move(placed.methods);
    // The first method is preselected, so the user can pay without choosing. An empty list leaves
    // nothing selected, and pay() then returns at once.
    m_selectedMethod = m_methods.empty() ? std::nullopt : std::optional<qint64>(m_methods.front().id);
    // The step changes last, so a listener of changed() that sees step 1 finds the order and its
    // methods filled in.
    m_step = 1;
    emit changed();
}

QCoro::Task<void> CheckoutState::pay() {
    const PaymentData *method = selectedPayment();
    if (!method || m_tradeNo.isEmpty() || m_paying) co_return;
    // A slot of checkoutAnswered() may delete this object, which the earlier check for gone cannot
    // tell; the pointer is looked at again after the signal.
    QPointer<CheckoutState> self(this);
    m_paying = true;
    emit changed();

    auto action = attemptAction(this, [this, method] { return OrderService::checkout(m_tradeNo, method->id); });
    auto answer = co_await std::move(action);
    if (answer.gone) co_return;
    if (!answer.failure) emit checkoutAnswered();
    if (!self) co_return;
    const CheckoutOutcome outcome =
        answer.failure ? checkoutFailed(answer.failure) : settleCheckoutAnswer(*answer.value, m_tradeNo, m_browser);
    m_paying = false;
    m_paymentAddress = outcome.unopenedAddress;
    emit changed();
    // Must come before the test of ok: this outcome has ok false and an empty error, so it would
    // end in a toast without text.
    if (outcome.unopenedAddress) co_return; // the sheet shows the address to open by hand
    if (!outcome.ok) {
        // The sheet stays open on the order, so another method or a second try is one tap.
        emit toastRequested(ToastKind::error, outcome.error);
        co_return;
    }
    // With a payment page open nothing is paid yet, so the success toast is kept for an answer of
    // true.
    if (!outcome.openedPaymentPage) emit toastRequested(ToastKind::success, translate(TR_KEY("purchase.pay_success")));
    emit paid();
}

void CheckoutState::copyPaymentAddress() {
    copyShownPaymentAddress(m_paymentAddress, [this](ToastKind kind, const QString &text) { emit toastRequested(kind, text); });
}

void CheckoutState::openPaymentAddress() {
    if (!reopenShownPaymentAddress(m_paymentAddress, m_browser,
                                   [this](ToastKind kind, const QString &text) { emit toastRequested(kind, text); }))
        return;
    // Reached only when a browser took the page, so the address need not be shown any more and the
    // sheet can close.
    m_paymentAddress.reset();
    emit changed();
    emit paid();
}

QCoro::Task<void> CheckoutState::checkPaid() {
    // Coming back several times in a row starts one request, not several.
    if (m_tradeNo.isEmpty() || m_checkingPaid) co_return;
    m_checkingPaid = true;
    // A failure leaves the status unknown now: the orders page follows the order.
    auto action = attemptAction(this, [this] { return OrderService::checkStatus(m_tradeNo); });
    auto answer = co_await std::move(action);
    if (answer.gone) co_return;
    m_checkingPaid = false;
    // A failed request or an answer that gives no integer leaves no status, and the check ends
    // without a word to the user.
    const std::optional<qint64> status = answer.value ? platform::jsonInt(*answer.value) : std::nullopt;
    if (!status || !OrderEntry::isPaidStatus(*status)) co_return;
    PaymentReturn::instance().orderSettled(m_tradeNo, true);
    m_paymentAddress.reset();
    emit changed();
    emit toastRequested(ToastKind::success, translate(TR_KEY("purchase.pay_success")));
    emit paid();
}
