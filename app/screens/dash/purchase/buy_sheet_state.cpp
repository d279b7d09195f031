/*
 * Keeps the choices of one plan purchase: the period with its price, and the coupon with the code
 * it was checked for. The discount and the final price are computed from these on each call, so
 * they follow a new period or a dropped coupon by themselves. The held coupon and its code are set
 * and cleared together. A coupon check runs as a coroutine, so the fields may change while it
 * waits, and its answer is compared with them before it is held. submitOrder() passes copies of
 * the choices to placeOrder() of the base class, which makes the step to the order.
 */
#include "screens/dash/purchase/buy_sheet_state.h"

#include "components/state_action.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/panel/coupon_service.h"
#include "services/panel/panel_refusals.h"
#include "services/panel/order_service.h"
#include "services/request.h"

#include <algorithm>

BuySheetState::BuySheetState(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice,
                             platform::UrlOpener &browser, QObject *parent)
    : CheckoutState(browser, parent), m_plan(std::move(plan)), m_showResetPrice(showResetPrice), m_periodKey(std::move(periodKey)),
      m_periodFen(priceFen) {}

// ---------------------------------------------------------------------------
// Derived values

std::vector<PeriodOffer> BuySheetState::availablePeriods() const {
    std::vector<PeriodOffer> offers;
    for (const PlanPeriod &period : planPeriods()) {
        const bool reset = period.key == QLatin1String("reset_price");
        // The reset period passes only in a reset sheet and the other periods only in a normal
        // one.
        if (reset != m_showResetPrice) continue;
        const qint64 price = m_plan.price(period.key).value_or(0);
        // A period without a price counts as 0 and is left out, like a free one; 1 fen is the
        // lowest price offered.
        if (price >= 1) offers.push_back({period.key, period.labelKey, price});
    }
    return offers;
}

qint64 BuySheetState::discountFen() const { return m_coupon ? m_coupon->discountAmount(m_periodFen) : 0; }

qint64 BuySheetState::finalFen() const {
    // Between 0 and the price: a negative discount leaves the price, one above it
    // leaves nothing to pay.
    if (m_periodFen <= 0) return 0;
    // With a price of 1000, a discount of 300 gives 700, one of 1200 gives 0 and one of -50 leaves
    // 1000.
    const qint64 discount = discountFen();
    if (discount <= 0) return m_periodFen;
    if (discount >= m_periodFen) return 0;
    return m_periodFen - discount;
}

// ---------------------------------------------------------------------------
// Choices

void BuySheetState::setCouponText(const QString &text) {
    m_couponText = text;
    // The held code was trimmed, so blanks typed around it keep the coupon. Typing without a held
    // coupon sends no signal, as the price stays the same.
    if (m_coupon && text.trimmed() != m_couponCode) {
        m_coupon.reset();
        m_couponCode.clear();
        emit changed();
    }
}

void BuySheetState::choosePeriod(const QString &key, qint64 priceFen) {
    m_periodKey = key;
    m_periodFen = priceFen;
    // A coupon without a period list fits each period. The message tells the user why the discount
    // went away.
    if (m_coupon && m_coupon->limitPeriod && !m_coupon->limitPeriod->contains(key)) {
        m_coupon.reset();
        m_couponCode.clear();
        m_couponMessage = translate(TR_KEY("purchase.coupon_cleared"));
    }
    emit changed();
}

// ---------------------------------------------------------------------------
// Panel steps

namespace {

// The panel's coupon refusals (the V2Board family and XBoard word them alike).
QString couponRefusal(const std::exception_ptr &failure) {
    static const KnownRefusal known[] = {
        {"Invalid coupon", TR_KEY("purchase.coupon_invalid")},
        {"This coupon is no longer available", TR_KEY("purchase.coupon_used_up")},
        {"This coupon has not yet started", TR_KEY("purchase.coupon_not_started")},
        {"This coupon has expired", TR_KEY("purchase.coupon_expired")},
        {"The coupon code cannot be used for this subscription", TR_KEY("purchase.coupon_not_for_plan")},
        {"The coupon code cannot be used for this period", TR_KEY("purchase.coupon_not_applicable")},
        {"The coupon can only be used *", TR_KEY("purchase.coupon_limit_reached")},
    };
    return refusalText(failure, known, translate(TR_KEY("purchase.coupon_invalid")));
}

} // namespace

QCoro::Task<void> BuySheetState::validateCoupon() {
    const QString code = m_couponText.trimmed();
    if (code.isEmpty()) co_return;
    // A count and not a flag, because two checks can overlap: it goes 1, 2, 1, 0, and
    // checkingCoupon() stays true until the last one ends.
    ++m_checks;
    m_couponMessage.reset();
    m_coupon.reset();
    m_couponCode.clear();
    emit changed();

    auto action = attemptAction(this, [this, &code] { return CouponService::check(code, m_plan.id); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    --m_checks;
    std::optional<CouponData> coupon;
    if (outcome.value) coupon = std::move(*outcome.value);
    if (outcome.failure) {
        m_couponMessage = couponRefusal(outcome.failure);
    } else if (!coupon) {
        m_couponMessage = translate(TR_KEY("purchase.coupon_invalid"));
    } else if (coupon->limitPeriod && !coupon->limitPeriod->contains(m_periodKey)) {
        // Compared with the period chosen now, which may differ from the one chosen when the check
        // began.
        m_couponMessage = translate(TR_KEY("purchase.coupon_not_applicable"));
    } else if (m_couponText.trimmed() == code) {
        m_coupon = std::move(coupon);
        m_couponCode = code;
    }
    // A code changed while it was being checked is not held: the field no longer says it.
    emit changed();
}

QCoro::Task<void> BuySheetState::submitOrder() {
    // The code comes from the held coupon and not from the field, so a code that was not accepted
    // is never sent. The lambda holds copies, so a choice changed during the request does not
    // alter the order.
    const std::optional<QString> couponCode = m_coupon ? std::optional<QString>(m_couponCode) : std::nullopt;
    const qint64 planId = m_plan.id;
    const QString period = m_periodKey;
    return placeOrder(
        [planId, period, couponCode](OrderService::StillWanted wanted) {
            return OrderService::placePlanOrder(planId, period, couponCode, std::move(wanted));
        },
        QStringLiteral("order creation failed: "));
}
