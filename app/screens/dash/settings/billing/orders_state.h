#pragma once
// The orders list's fields without widgets, and what the list and an order's detail
// show alike: the status of an order (one table for both, so no place names a status
// differently from the other) and the label of its period.

#include "components/list_page_state.h"
#include "models/order.h"

#include <QColor>
#include <QString>

struct OrderStatusLook {
    enum class Icon { clock, card, cross, check, coin, question };
    QString textKey;
    QColor color;
    Icon icon;
};
// 0 pending, 1 paid (blue), 2 cancelled, 3 paid (green), 4 paid (purple); any other
// value pending in grey.
OrderStatusLook orderStatusLook(qint64 status);
// The label of a period key ("month_price" -> purchase.monthly, "deposit" ->
// purchase.deposit); any other text, the empty one included, unchanged.
QString orderPeriodLabel(const QString &period);

class OrdersPageState : public ListState<OrderEntry> {
    Q_OBJECT
public:
    explicit OrdersPageState(QObject *parent = nullptr);
};
