/*
 * Maps order status numbers and period keys to what the orders list displays, and sets up the list
 * state with the order service's fetch function.
 */
#include "screens/dash/settings/orders_state.h"

#include "models/plan.h"
#include "platform/localization.h"
#include "services/panel/order_service.h"

OrderStatusLook orderStatusLook(qint64 status) {
    using Icon = OrderStatusLook::Icon;
    // Statuses 1, 3 and 4 share one label and differ in colour and icon. An unknown number gets
    // the pending label in grey with a question mark.
    switch (status) {
    case 0: return {TR_KEY("orders.status_pending"), QColor(0xF5, 0x9E, 0x0B), Icon::clock};
    case 1: return {TR_KEY("orders.status_paid"), QColor(0x3B, 0x82, 0xF6), Icon::card};
    case 2: return {TR_KEY("orders.status_cancelled"), QColor(0x9C, 0xA3, 0xAF), Icon::cross};
    case 3: return {TR_KEY("orders.status_paid"), QColor(0x22, 0xC5, 0x5E), Icon::check};
    case 4: return {TR_KEY("orders.status_paid"), QColor(0xA8, 0x55, 0xF7), Icon::coin};
    default: return {TR_KEY("orders.status_pending"), QColor(0x9C, 0xA3, 0xAF), Icon::question};
    }
}

QString orderPeriodLabel(const QString &period) {
    for (const PlanPeriod &p : planPeriods())
        if (p.key == period) return translate(p.labelKey);
    // A period that is not in the table is shown as its raw key.
    return period;
}

OrdersPageState::OrdersPageState(QObject *parent) : ListState<OrderEntry>(OrderService::fetchOrders, parent) {}
