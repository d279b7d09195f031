#include "screens/dash/purchase/checkout_state.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "platform/url_opener.h"
#include "services/app_logger.h"
#include "services/request.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace {

const QString kLog = QStringLiteral("[Purchase] ");

} // namespace

CheckoutOutcome settleCheckoutAnswer(const nlohmann::json &data) {
    if (data.is_boolean() && data.get<bool>()) return {true, false, {}};
    if (data.is_string()) {
        const QUrl url(QString::fromStdString(data.get<std::string>()), QUrl::StrictMode);
        if (!platform::UrlOpener::isOpenable(url)) {
            // The address itself may carry a payment token: it stays out of the log.
            appLogger().warning(kLog + QStringLiteral("payment address refused: not an http or https address"));
            return {false, false, translate(TR_KEY("purchase.pay_address_refused"))};
        }
        if (!platform::UrlOpener::open(url)) {
            appLogger().warning(kLog + QStringLiteral("the payment page could not be opened"));
            return {false, false, translate(TR_KEY("purchase.pay_failed"))};
        }
        return {true, true, {}};
    }
    appLogger().warning(kLog + QStringLiteral("checkout answered neither true nor a payment address"));
    return {false, false, translate(TR_KEY("purchase.pay_failed"))};
}

CheckoutOutcome checkoutFailed(const std::exception_ptr &failure) {
    appLogger().error(kLog + QStringLiteral("checkout failed: ") + platform::describeException(failure));
    return {false, false, extractErrorMessage(failure, translate(TR_KEY("purchase.pay_failed")))};
}

CheckoutState::CheckoutState(QObject *parent) : QObject(parent) {}

qint64 CheckoutState::orderTotal() const { return m_orderDetail ? m_orderDetail->totalAmount.value_or(0) : 0; }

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

qint64 CheckoutState::payAmount() const { return saturatingAdd(orderTotal(), feeAmount()); }

void CheckoutState::selectMethod(qint64 id) {
    m_selectedMethod = id;
    emit changed();
}

QCoro::Task<void> CheckoutState::placeOrder(std::function<QCoro::Task<OrderService::PlacedOrder>()> place, QString failureLog) {
    if (m_submitting) co_return;
    QPointer<CheckoutState> self(this);
    m_submitting = true;
    emit changed();

    std::exception_ptr failure;
    OrderService::PlacedOrder placed;
    try {
        auto request = place();
        placed = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    m_submitting = false;
    if (failure) {
        appLogger().error(failureLog + platform::describeException(failure));
        emit changed();
        emit toastRequested(ToastKind::error, extractErrorMessage(failure, translate(TR_KEY("purchase.order_failed"))));
        co_return;
    }
    m_tradeNo = placed.tradeNo;
    m_orderDetail = placed.detail;
    m_methods = std::move(placed.methods);
    m_selectedMethod = m_methods.empty() ? std::nullopt : std::optional<qint64>(m_methods.front().id);
    m_step = 1;
    emit changed();
}

QCoro::Task<void> CheckoutState::pay() {
    const PaymentData *method = selectedPayment();
    if (!method || m_tradeNo.isEmpty() || m_paying) co_return;
    QPointer<CheckoutState> self(this);
    m_paying = true;
    emit changed();

    std::exception_ptr failure;
    nlohmann::json answer;
    try {
        auto request = OrderService::checkout(m_tradeNo, method->id);
        answer = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) emit checkoutAnswered();
    if (!self) co_return;
    const CheckoutOutcome outcome = failure ? checkoutFailed(failure) : settleCheckoutAnswer(answer);
    m_paying = false;
    emit changed();
    if (!outcome.ok) {
        // The sheet stays open on the order, so another method or a second try is one tap.
        emit toastRequested(ToastKind::error, outcome.error);
        co_return;
    }
    if (!outcome.openedPaymentPage) emit toastRequested(ToastKind::success, translate(TR_KEY("purchase.pay_success")));
    emit paid();
}
