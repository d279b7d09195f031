/*
 * Gives the order list and the order detail their shared wording for a status and a period, and
 * loads the list. Each change of the list is also compared with the order whose payment is
 * awaited, so a reload can end that wait.
 */
#include "screens/dash/settings/billing/orders_state.h"

#include "app_theme.h"
#include "models/plan.h"
#include "platform/localization.h"
#include "services/panel/order_service.h"
#include "services/payment_return.h"

OrderStatusLook orderStatusLook(qint64 status) {
    using Icon = OrderStatusLook::Icon;
    using Accent = AppTheme::Accent;
    switch (status) {
    case 0: return {TR_KEY("orders.status_pending"), AppTheme::accent(Accent::amber), Icon::clock};
    case 1: return {TR_KEY("orders.status_paid"), AppTheme::accent(Accent::blue), Icon::card};
    case 2: return {TR_KEY("orders.status_cancelled"), AppTheme::accent(Accent::grey), Icon::cross};
    case 3: return {TR_KEY("orders.status_paid"), AppTheme::accent(Accent::green), Icon::check};
    case 4: return {TR_KEY("orders.status_paid"), AppTheme::accent(Accent::purple), Icon::coin};
    default: return {TR_KEY("orders.status_pending"), AppTheme::accent(Accent::grey), Icon::question};
    }
}

QString orderPeriodLabel(const QString &period) {
    // The label is translated at the time of the call, so a view has to ask again after a change
    // of language. An unknown key is shown as the panel sent it.
    for (const PlanPeriod &p : planPeriods())
        if (p.key == period) return translate(p.labelKey);
    return period;
}

OrdersPageState::OrdersPageState(QObject *parent) : ListState<OrderEntry>(OrderService::fetchOrders, parent) {
    // The order whose payment is awaited, listed as settled: paid (or not) is news.
    connect(this, &ListPageState::changed, this, [this] {
        // Empty while no payment is awaited. A listed order that is still pending reports nothing,
        // and the wait goes on.
        const QString expected = PaymentReturn::instance().expectedOrder();
        if (expected.isEmpty()) return;
        for (const OrderEntry &order : rows())
            if (order.tradeNo == expected && !order.isPending())
                PaymentReturn::instance().orderSettled(expected, OrderEntry::isPaidStatus(order.status));
    });
}
