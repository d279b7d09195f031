/*
 * Builds the order list's page and keeps its cards in step with the state behind them. The
 * constructor lays out the bar and the list, connects `rebuild` to the state's changes and to a
 * change of language, and then starts the load, so its outcome arrives through `rebuild`. A tap on
 * a card goes to `openOrder`, and a cancel on the detail page opened there starts the load anew.
 * `m_cards` remembers the widgets of the last rebuild, so that the next one takes exactly those
 * out of the list.
 */
#include "screens/dash/settings/billing/orders_page.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/list_page.h"
#include "components/page_top_bar.h"
#include "components/panel_text.h"
#include "components/plain_label.h"
#include "components/pressable.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "platform/plain_tooltip.h"
#include "screens/dash/settings/billing/order_detail_page.h"
#include "screens/dash/settings/billing/orders_state.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The status chip: the status text in its colour on a 12 % tint of it.
QLabel *statusChip(qint64 status, QWidget *parent) {
    const OrderStatusLook look = orderStatusLook(status);
    auto *chip = plainLabel(translate(look.textKey), parent);
    const AppTheme::Tint tint = AppTheme::current().tint(look.color);
    chip->setStyleSheet(QStringLiteral("color:%1; background:%2; border-radius:6px; padding:2px 8px; font-size:12px; font-weight:600;")
                            .arg(cssColor(tint.text), cssColor(tint.fill)));
    return chip;
}

// The returned widget has no parent, and its labels and divider belong to it; whoever calls this
// must put it into a parent.
QWidget *orderCardBody(const OrderEntry &order) {
    const AppTheme &theme = AppTheme::current();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *top = new QHBoxLayout();
    auto *tradeNo = plainLabel(QString(), body);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    tradeNo->setFont(mono);
    tradeNo->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(theme.onSurfaceMuted)));
    // Measured with the label's own font, so the font is set first. A number wider than 220 pixels
    // ends in an ellipsis, and the tooltip still carries the whole of it.
    tradeNo->setText(tradeNo->fontMetrics().elidedText(order.tradeNo, Qt::ElideRight, 220));
    tradeNo->setToolTip(platform::plainToolTip(order.tradeNo));
    top->addWidget(tradeNo, 1);
    top->addWidget(statusChip(order.status, body));
    column->addLayout(top);

    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(theme.outline)));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto *bottom = new QHBoxLayout();
    auto *left = new QVBoxLayout();
    left->setSpacing(2);
    const QString period = orderPeriodLabel(order.period);
    // An empty period comes back empty from `orderPeriodLabel`; without this test it would leave a
    // blank line above the time.
    if (!period.isEmpty()) left->addWidget(plainLabel(period, body));
    auto *time = plainLabel(formatPanelTime(order.createdAt), body);
    time->setStyleSheet(QStringLiteral("color:%1; font-size:12px;").arg(cssColor(theme.onSurfaceMuted)));
    left->addWidget(time);
    bottom->addLayout(left, 1);
    auto *amount = plainLabel(formatAmountCny(order.amounts.totalAmount.value_or(0)), body);
    amount->setStyleSheet(QStringLiteral("font-size:18px; font-weight:700;"));
    bottom->addWidget(amount, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(bottom);
    return body;
}

} // namespace

OrdersPage::OrdersPage(platform::UrlOpener &browser, QWidget *parent)
    : QWidget(parent), m_state(new OrdersPageState(this)), m_browser(browser) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = pageTopBar(translate(TR_KEY("orders.title")));
    popOnBack(bar, this);
    outer->addLayout(bar.layout);
    m_list = new ListPage(m_state, TR_KEY("orders.no_orders"), this);
    outer->addWidget(m_list, 1);

    // Connected before the load starts: a QCoro task runs at once up to its first suspension, so a
    // change it emits there would otherwise be missed.
    connect(m_state, &OrdersPageState::changed, this, &OrdersPage::rebuild);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &OrdersPage::rebuild);
    platform::spawn(m_state->load(), QStringLiteral("order list"));
}

QWidget *OrdersPage::openOrder(const QString &tradeNo) {
    auto *detail = new OrderDetailPage(tradeNo, m_browser);
    connect(detail, &OrderDetailPage::closedWithCancel, this, [this] { platform::spawn(m_state->load(), QStringLiteral("order list")); });
    // Without a navigator above this page the detail becomes a window with this page as its
    // parent, which then owns it.
    if (auto *nav = platform::Navigator::of(this)) nav->push(detail);
    else detail->setParent(this, Qt::Window);
    return detail;
}

void OrdersPage::rebuild() {
    for (Pressable *card : m_cards) {
        m_list->rows()->removeWidget(card);
        // Deleted from the event loop, so a card still handling an event stays valid until that is
        // done. It leaves the layout first, so the new cards do not line up below the old ones.
        card->deleteLater();
    }
    m_cards.clear();
    // The old cards are already gone here, so a reload in progress or a failed one leaves none on
    // the page.
    if (m_state->loading() || m_state->errorText()) return;
    for (const OrderEntry &order : m_state->rows()) {
        // A copy for the tap, which comes long after this loop; a reference into the state's rows
        // could dangle after the next load.
        const QString tradeNo = order.tradeNo;
        auto *card = new Pressable(new AppCard(orderCardBody(order), QMargins(16, 14, 16, 14)), [this, tradeNo] { openOrder(tradeNo); });
        m_list->rows()->addWidget(card);
        m_cards.push_back(card);
    }
}
