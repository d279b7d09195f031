#include "screens/dash/purchase/buy_sheet_state.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "platform/url_opener.h"
#include "services/app_logger.h"
#include "services/panel/coupon_service.h"
#include "services/panel/order_service.h"
#include "services/request.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

const QString kLog = QStringLiteral("[Purchase] ");

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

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

BuySheetState::BuySheetState(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice, QObject *parent)
    : QObject(parent), m_plan(std::move(plan)), m_showResetPrice(showResetPrice), m_periodKey(std::move(periodKey)),
      m_periodFen(priceFen) {}

// ---------------------------------------------------------------------------
// Derived values

std::vector<PeriodOffer> BuySheetState::availablePeriods() const {
    std::vector<PeriodOffer> offers;
    for (const PlanPeriod &period : planPeriods()) {
        const bool reset = period.key == QLatin1String("reset_price");
        if (reset != m_showResetPrice) continue;
        const qint64 price = m_plan.price(period.key).value_or(0);
        if (price >= 1) offers.push_back({period.key, period.labelKey, price});
    }
    return offers;
}

qint64 BuySheetState::discountFen() const { return m_coupon ? m_coupon->discountAmount(m_periodFen) : 0; }

qint64 BuySheetState::finalFen() const {
    // Between 0 and the price: a negative discount leaves the price, one above it
    // leaves nothing to pay.
    if (m_periodFen <= 0) return 0;
    const qint64 discount = discountFen();
    if (discount <= 0) return m_periodFen;
    if (discount >= m_periodFen) return 0;
    return m_periodFen - discount;
}

qint64 BuySheetState::orderTotal() const { return m_orderDetail ? m_orderDetail->totalAmount.value_or(0) : 0; }

const PaymentData *BuySheetState::selectedPayment() const {
    if (!m_selectedMethod) return nullptr;
    const auto it = std::find_if(m_methods.begin(), m_methods.end(),
                                 [this](const PaymentData &m) { return m.id == *m_selectedMethod; });
    return it == m_methods.end() ? nullptr : &*it;
}

qint64 BuySheetState::feeFor(const PaymentData &method) const { return method.orderFee(orderTotal()); }

qint64 BuySheetState::feeAmount() const {
    const PaymentData *method = selectedPayment();
    return method ? feeFor(*method) : 0;
}

qint64 BuySheetState::payAmount() const { return saturatingAdd(orderTotal(), feeAmount()); }

// ---------------------------------------------------------------------------
// Choices

void BuySheetState::setCouponText(const QString &text) {
    m_couponText = text;
    if (m_coupon && text.trimmed() != m_couponCode) {
        m_coupon.reset();
        m_couponCode.clear();
        emit changed();
    }
}

void BuySheetState::choosePeriod(const QString &key, qint64 priceFen) {
    m_periodKey = key;
    m_periodFen = priceFen;
    if (m_coupon && m_coupon->limitPeriod && !m_coupon->limitPeriod->contains(key)) {
        m_coupon.reset();
        m_couponCode.clear();
        m_couponMessage = translate(TR_KEY("purchase.coupon_cleared"));
    }
    emit changed();
}

void BuySheetState::selectMethod(qint64 id) {
    m_selectedMethod = id;
    emit changed();
}

// ---------------------------------------------------------------------------
// Panel steps

QCoro::Task<void> BuySheetState::validateCoupon() {
    const QString code = m_couponText.trimmed();
    if (code.isEmpty()) co_return;
    QPointer<BuySheetState> self(this);
    ++m_checks;
    m_couponMessage.reset();
    m_coupon.reset();
    m_couponCode.clear();
    emit changed();

    std::exception_ptr failure;
    std::optional<CouponData> coupon;
    try {
        auto request = CouponService::check(code, m_plan.id);
        coupon = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    --m_checks;
    if (failure) {
        m_couponMessage = extractErrorMessage(failure, translate(TR_KEY("purchase.coupon_invalid")));
    } else if (!coupon) {
        m_couponMessage = translate(TR_KEY("purchase.coupon_invalid"));
    } else if (coupon->limitPeriod && !coupon->limitPeriod->contains(m_periodKey)) {
        m_couponMessage = translate(TR_KEY("purchase.coupon_not_applicable"));
    } else if (m_couponText.trimmed() == code) {
        m_coupon = std::move(coupon);
        m_couponCode = code;
    }
    // A code changed while it was being checked is not held: the field no longer says it.
    emit changed();
}

QCoro::Task<void> BuySheetState::submitOrder() {
    if (m_submitting) co_return;
    QPointer<BuySheetState> self(this);
    m_submitting = true;
    emit changed();

    std::exception_ptr failure;
    OrderService::PlacedOrder placed;
    try {
        const std::optional<QString> couponCode = m_coupon ? std::optional<QString>(m_couponCode) : std::nullopt;
        auto request = OrderService::placePlanOrder(m_plan.id, m_periodKey, couponCode);
        placed = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    m_submitting = false;
    if (failure) {
        appLogger().error(QStringLiteral("order creation failed: ") + platform::describeException(failure));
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

QCoro::Task<void> BuySheetState::pay() {
    const PaymentData *method = selectedPayment();
    if (!method || m_tradeNo.isEmpty() || m_paying) co_return;
    QPointer<BuySheetState> self(this);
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
    CheckoutOutcome outcome;
    if (failure) {
        appLogger().error(kLog + QStringLiteral("checkout failed: ") + platform::describeException(failure));
        outcome.error = extractErrorMessage(failure, translate(TR_KEY("purchase.pay_failed")));
    } else {
        outcome = settleCheckoutAnswer(answer);
    }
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
