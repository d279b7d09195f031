/*
 * Shows one order in a stack of four views: loading, error, no order, and the order itself under a
 * pull to refresh. The page holds no order data: it listens to the state's changed() signal, and
 * refresh() picks the view from what the state says. When there is an order, the body is thrown
 * away and built anew, so widgets in it live until the next change at most. Taps and clicks go
 * back to the state, whose next changed() closes the circle. A cancelled order closes the page.
 */
#include "screens/dash/settings/billing/order_detail_page.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/icons.h"
#include "components/page_top_bar.h"
#include "components/panel_text.h"
#include "components/payment_address_box.h"
#include "components/payment_method_row.h"
#include "components/plain_label.h"
#include "components/pressable.h"
#include "components/pull_refresh.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "platform/plain_tooltip.h"
#include "screens/dash/settings/billing/order_detail_state.h"
#include "screens/dash/settings/billing/orders_state.h"
#include "services/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The status icon drawn in the status colour.
class StatusIcon : public QWidget {
public:
    // The fixed size matters to paintEvent(), which draws with absolute coordinates in a 40 by 40
    // square.
    StatusIcon(OrderStatusLook look, QWidget *parent) : QWidget(parent), m_look(std::move(look)) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override {
        using Icon = OrderStatusLook::Icon;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The round cap also gives drawPoint() below a round dot as wide as the pen.
        p.setPen(QPen(m_look.color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // The ring is centred on (20, 20), since 5 + 30 / 2 = 20. The 5 pixels around it leave
        // room for the outer half of the 2.6 wide pen.
        const QRectF ring(5, 5, 30, 30);
        switch (m_look.icon) {
        case Icon::clock:
            p.drawEllipse(ring);
            p.drawPolyline(QPolygonF({QPointF(20, 11), QPointF(20, 20), QPointF(26, 23)}));
            break;
        case Icon::card:
            p.drawRoundedRect(QRectF(4, 9, 32, 22), 4, 4);
            p.drawLine(QPointF(4, 16), QPointF(36, 16));
            break;
        case Icon::cross:
            p.drawEllipse(ring);
            p.drawLine(QPointF(14, 14), QPointF(26, 26));
            p.drawLine(QPointF(26, 14), QPointF(14, 26));
            break;
        case Icon::check:
            p.drawEllipse(ring);
            p.drawPolyline(QPolygonF({QPointF(13, 20), QPointF(18, 25), QPointF(27, 15)}));
            break;
        case Icon::coin:
            p.drawEllipse(ring);
            p.drawEllipse(QRectF(12, 12, 16, 16));
            break;
        case Icon::question:
            p.drawEllipse(ring);
            // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise.
            // The hook starts at the left, (15, 16), goes 270 degrees over the top and the right
            // side, and ends at the bottom, (20, 21), just where the stem begins.
            p.drawArc(QRectF(15, 11, 10, 10), 180 * 16, -270 * 16);
            p.drawLine(QPointF(20, 21), QPointF(20, 24));
            p.drawPoint(QPointF(20, 28));
            break;
        }
    }

private:
    OrderStatusLook m_look;
};

// Empties the layout. takeAt() hands over the item, so it is deleted here, and deleting an item
// does not delete its widget. The widget is deleted later because a rebuild can start from a click
// on one of these widgets, whose handler is then still running. Widgets inside a nested layout
// would be left behind, so add widgets and stretches to the body, not layouts.
void clearLayout(QVBoxLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once: the widget goes only when the event loop comes back.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

OrderDetailPage::OrderDetailPage(QString tradeNo, platform::UrlOpener &browser, QWidget *parent)
    : QWidget(parent), m_state(new OrderDetailPageState(std::move(tradeNo), browser, this)) {
    setProperty("page", true);
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const PageTopBar bar = pageTopBar(translate(TR_KEY("orders.order_detail")));
    popOnBack(bar, this);
    outer->addLayout(bar.layout);
    auto *stack = new QWidget(this);
    // The order in which the views are added is fixed: 0 loading, 1 error, 2 no order, 3 the
    // order. refresh() and the shows...() methods use these numbers, so a new view belongs at the
    // end or needs all of them changed.
    m_views = new QStackedLayout(stack);
    outer->addWidget(stack, 1);

    auto *loading = new QWidget(stack);
    auto *loadingBox = new QVBoxLayout(loading);
    loadingBox->addWidget(new ActivitySpinner(AppTheme::current().primary, 32, loading), 0, Qt::AlignCenter);
    m_views->addWidget(loading);

    // The error view has no pull: its retry button loads again.
    auto *error = new QWidget(stack);
    auto *errorBox = new QVBoxLayout(error);
    errorBox->addStretch(1);
    m_errorText = plainLabel(QString(), error);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    errorBox->addWidget(m_errorText);
    m_retry = new QPushButton(error);
    m_retry->setProperty("kind", "text");
    errorBox->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorBox->addStretch(1);
    connect(m_retry, &QPushButton::clicked, this, [this] { platform::spawn(m_state->load(), QStringLiteral("order detail")); });
    m_views->addWidget(error);

    m_noOrder = plainLabel(QString(), stack);
    m_noOrder->setAlignment(Qt::AlignCenter);
    m_noOrder->setProperty("muted", true);
    m_views->addWidget(m_noOrder);

    auto *content = new QWidget();
    m_body = new QVBoxLayout(content);
    m_body->setContentsMargins(16, 12, 16, 24);
    m_body->setSpacing(12);
    m_pull = new PullToRefresh(content, [this] { return m_state->load(); }, stack);
    m_views->addWidget(m_pull);

    // The signals are connected before the first load is spawned below, because a QCoro task runs
    // up to its first wait at once and may already report a change.
    connect(m_state, &OrderDetailPageState::changed, this, &OrderDetailPage::refresh);
    connect(m_state, &OrderDetailPageState::toastRequested, this, [this](ToastKind kind, const QString &text) {
        AppToast::show(this, kind, text);
    });
    connect(m_state, &OrderDetailPageState::cancelled, this, [this] { close(true); });
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &OrderDetailPage::refresh);
    // The retry button and the no-order label were created without text; this first call fills
    // them in.
    refresh();
    platform::spawn(m_state->load(), QStringLiteral("order detail"));
}

bool OrderDetailPage::showsLoading() const { return m_views->currentIndex() == 0; }
bool OrderDetailPage::showsError() const { return m_views->currentIndex() == 1; }
bool OrderDetailPage::showsNoOrder() const { return m_views->currentIndex() == 2; }

// The label exists once an order has been shown; until then the text is empty.
QString OrderDetailPage::statusText() const { return m_status ? m_status->text() : QString(); }

QStringList OrderDetailPage::orderRows() const {
    QStringList out;
    for (const auto &[label, value] : m_orderRows) out << label + QStringLiteral(": ") + value;
    return out;
}

// The signal goes out first, while the page is still in its place. A page with no Navigator above
// it has nothing to pop it, so it deletes itself.
void OrderDetailPage::close(bool cancelled) {
    if (cancelled) emit closedWithCancel();
    if (auto *nav = platform::Navigator::of(this)) nav->pop();
    else deleteLater();
}

// Runs on each change of state and of language. The order of the tests counts: a running load
// hides an older error, and an error hides an order that may still be held. The body is built in
// the last branch alone, because rebuildBody() reads the order without checking that there is one.
void OrderDetailPage::refresh() {
    m_retry->setText(translate(TR_KEY("common.retry")));
    m_noOrder->setText(translate(TR_KEY("orders.no_orders")));
    if (m_state->loading()) {
        m_views->setCurrentIndex(0);
    } else if (m_state->errorText()) {
        m_errorText->setText(*m_state->errorText());
        m_errorText->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppTheme::current().error)));
        m_views->setCurrentIndex(1);
    } else if (!m_state->order()) {
        m_views->setCurrentIndex(2);
    } else {
        rebuildBody();
        m_views->setCurrentIndex(3);
    }
}

void OrderDetailPage::rebuildBody() {
    // The old widgets are on their way out from here on, so the lists that point to them or repeat
    // their texts are emptied with them.
    clearLayout(m_body);
    m_methodRows.clear();
    m_orderRows.clear();
    const AppTheme &theme = AppTheme::current();
    const OrderEntry &order = *m_state->order();
    const bool deposit = m_state->isDeposit();

    // Status banner.
    const OrderStatusLook look = orderStatusLook(order.status);
    auto *banner = new QWidget;
    banner->setObjectName(QStringLiteral("statusBanner"));
    QColor fill = look.color;
    fill.setAlphaF(0.10f);
    QColor border = look.color;
    border.setAlphaF(0.25f);
    banner->setAttribute(Qt::WA_StyledBackground);
    // The selector names the banner, so the border and the fill do not spread to the icon and the
    // label inside it, as a rule without a selector would.
    banner->setStyleSheet(QStringLiteral("#statusBanner{background:%1; border:1px solid %2; border-radius:14px;}")
                              .arg(cssColor(fill), cssColor(border)));
    auto *bannerBox = new QVBoxLayout(banner);
    bannerBox->setContentsMargins(16, 16, 16, 16);
    bannerBox->addWidget(new StatusIcon(look, banner), 0, Qt::AlignHCenter);
    m_status = plainLabel(translate(look.textKey), banner);
    m_status->setAlignment(Qt::AlignCenter);
    // The fill is fainter than a chip's, so the chip's text reads on it too.
    m_status->setStyleSheet(QStringLiteral("color:%1; font-size:16px; font-weight:700;").arg(cssColor(theme.tint(look.color).text)));
    bannerBox->addWidget(m_status);
    m_body->addWidget(banner);

    // Adds a heading and a card to the body and returns the card's column, still empty, for row()
    // to fill.
    const auto section = [this](const QString &titleKey) {
        auto *title = plainLabel(translate(titleKey));
        title->setStyleSheet(QStringLiteral("font-size:13px; font-weight:700;"));
        m_body->addWidget(title);
        auto *rows = new QWidget;
        auto *box = new QVBoxLayout(rows);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        m_body->addWidget(new AppCard(rows, QMargins(16, 12, 16, 12)));
        return box;
    };
    // Adds one line to a section's column, with the label on the left and the value on the right.
    // `record` also lists the line for orderRows(); `copyable` turns the value into a button.
    const auto row = [this](QVBoxLayout *box, const QString &labelKey, const QString &value, bool record, bool copyable = false) {
        auto *line = new QWidget;
        auto *h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        auto *label = plainLabel(translate(labelKey), line);
        label->setProperty("muted", true);
        h->addWidget(label);
        auto *text = plainLabel(QString(), line);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The value is cut to 220 pixels as measured in the label's own font, so a long one ends
        // in an ellipsis. The tooltip keeps the whole value.
        text->setText(text->fontMetrics().elidedText(value, Qt::ElideRight, 220));
        text->setToolTip(platform::plainToolTip(value));
        if (copyable) {
            // The button takes over the shortened text from the label, which is then deleted
            // before it ever enters the layout.
            auto *copy = new QPushButton(text->text(), line);
            copy->setIcon(icons::make(icons::Icon::copy, AppTheme::current().primary, 14));
            // Right to left puts the icon behind the text instead of in front of it.
            copy->setLayoutDirection(Qt::RightToLeft);
            copy->setProperty("kind", "text");
            copy->setObjectName(QStringLiteral("copyTradeNo"));
            // The value is captured by copy because the click comes long after row() has returned.
            // It is the full value that is copied, not the shortened text.
            connect(copy, &QPushButton::clicked, this, [this, value] {
                QApplication::clipboard()->setText(value);
                AppToast::show(this, ToastKind::success, translate(TR_KEY("common.copy")));
            });
            delete text;
            h->addWidget(copy, 1, Qt::AlignRight);
        } else {
            h->addWidget(text, 1);
        }
        box->addWidget(line);
        // The full value is recorded, so orderRows() does not depend on the font or the cut.
        if (record) m_orderRows.emplace_back(translate(labelKey), value);
    };

    QVBoxLayout *product = section(TR_KEY("purchase.plan_info"));
    // The plan is JSON from the panel, so its shape is tested step by step: reading a missing key
    // of a const object with [] is undefined, and get() throws on another type. A plan that fails
    // a test gives an empty name.
    const QString planName = order.plan.is_object() && order.plan.contains("name") && order.plan["name"].is_string()
                                 ? QString::fromStdString(order.plan["name"].get<std::string>())
                                 : QString();
    // A deposit shows its own title in both rows, in place of a plan name and a period.
    row(product, TR_KEY("purchase.plan_info"), deposit ? translate(TR_KEY("deposit.title")) : planName, false);
    row(product, TR_KEY("purchase.billing_period"), deposit ? translate(TR_KEY("deposit.title")) : orderPeriodLabel(order.period), false);
    if (!deposit && order.plan.is_object()) {
        // value() throws on JSON that is not an object, hence the test above. A figure that cannot
        // be read, or is zero or below, gives no row.
        const auto gb = platform::jsonInt(order.plan.value("transfer_enable", nlohmann::json()));
        if (gb && *gb > 0) row(product, TR_KEY("traffic.remaining"), QString::number(*gb) + QStringLiteral(" GB"), false);
    }

    QVBoxLayout *info = section(TR_KEY("purchase.order_info"));
    row(info, TR_KEY("orders.order_no"), order.tradeNo, true, true);
    row(info, TR_KEY("orders.created_at"), formatPanelTime(order.createdAt), true);
    const OrderDetail &a = order.amounts;
    // A deposit shows both of its amounts even when they are zero, unlike the optional rows
    // further down.
    if (deposit) {
        row(info, TR_KEY("deposit.bonus_amount"), formatAmountCny(a.bounus.value_or(0)), true);
        row(info, TR_KEY("deposit.actual_received"), formatAmountCny(a.getAmount.value_or(0)), true);
    } else {
        if (const auto price = order.planPrice()) row(info, TR_KEY("purchase.plan_amount"), formatAmountCny(*price), true);
        if (order.discountAmount.value_or(0) > 0)
            row(info, TR_KEY("purchase.discount"), QStringLiteral("-") + formatAmountCny(*order.discountAmount), true);
    }
    // In this and the next two rows the test for more than zero does two jobs: it leaves out empty
    // rows, and it makes sure the optional holds a value before it is read.
    if (a.balanceAmount.value_or(0) > 0) row(info, TR_KEY("purchase.balance_deduct"), formatAmountCny(*a.balanceAmount), true);
    if (a.surplusAmount.value_or(0) > 0) row(info, TR_KEY("purchase.plan_balance_deduct"), formatAmountCny(*a.surplusAmount), true);
    if (a.refundAmount.value_or(0) > 0) row(info, TR_KEY("purchase.refund_amount"), formatAmountCny(*a.refundAmount), true);
    if (m_state->fee() > 0) row(info, TR_KEY("purchase.fee"), formatAmountCny(m_state->fee()), true);
    // This is the order's total without the fee; the pay box below shows the sum. With a total of
    // 1000 and a fee of 30, this row shows 1000 and the box 1030.
    row(info, TR_KEY("purchase.order_amount"), formatAmountCny(m_state->totalAmount()), true);

    // The old buttons and box are already due for deletion, and an order no longer pending gets no
    // new ones. Without this reset the accessors would hand out dangling pointers.
    m_pay = nullptr;
    m_cancel = nullptr;
    m_addressBox = nullptr;
    if (m_state->isPending()) {
        if (m_state->showsMethods()) {
            auto *title = plainLabel(translate(TR_KEY("purchase.payment_method")));
            title->setStyleSheet(QStringLiteral("font-size:13px; font-weight:700;"));
            m_body->addWidget(title);
            for (const PaymentData &method : m_state->methods()) {
                // The handler keeps the id, not a reference to the method, since a reload replaces
                // the list. A tap makes the state emit changed(), which builds these rows again
                // with the new choice marked.
                const qint64 id = method.id;
                auto *tap = paymentMethodRow(method.name, m_state->chosenMethod() == id, QString(), [this, id] { m_state->chooseMethod(id); });
                m_body->addWidget(tap);
                m_methodRows.push_back(tap);
            }
        }
        // The box in the primary colour: the total to pay, the cancel and pay buttons.
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("payBox"));
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(QStringLiteral("#payBox{background:%1; border-radius:14px;}").arg(cssColor(theme.primary)));
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(16, 14, 16, 14);
        boxColumn->setSpacing(12);
        auto *total = plainLabel(translate(TR_KEY("purchase.total")) + QStringLiteral("：") + formatAmountCny(m_state->payAmount()), box);
        total->setObjectName(QStringLiteral("payTotal"));
        total->setStyleSheet(QStringLiteral("color:%1; font-size:18px; font-weight:700;").arg(cssColor(theme.onPrimary)));
        boxColumn->addWidget(total);
        auto *buttons = new QHBoxLayout();
        buttons->setSpacing(10);
        m_cancel = new QPushButton(box);
        m_cancel->setObjectName(QStringLiteral("cancelOrder"));
        m_cancel->setCursor(Qt::PointingHandCursor);
        m_cancel->setMinimumHeight(48);
        QColor edge = theme.onPrimary;
        edge.setAlphaF(0.8f);
        // The two colours fill %1 and %2 in one call, and the radius then takes the lowest mark
        // left, %3.
        m_cancel->setStyleSheet(QStringLiteral("QPushButton{background:transparent; color:%1; border:1px solid %2; border-radius:%3px;"
                                               " font-size:15px; font-weight:600;}")
                                    .arg(cssColor(theme.onPrimary), cssColor(edge))
                                    .arg(theme.buttonRadius));
        // While the cancel runs: a spinner in place of its text.
        showBusy(m_cancel, m_state->cancelling(), translate(TR_KEY("orders.cancel_order")), theme.onPrimary, 18);
        m_pay = new SpinnerButton(translate(TR_KEY("orders.pay_order")), box);
        m_pay->setObjectName(QStringLiteral("payOrder"));
        m_pay->setOnPrimary(true);
        m_pay->setLoading(m_state->paying());
        // Either request blocks both buttons, matching the guards in checkout() and cancelOrder().
        // The spinner shows just on the button whose request runs.
        const bool busy = m_state->paying() || m_state->cancelling();
        m_cancel->setEnabled(!busy);
        m_pay->setBlocked(busy);
        // The handlers start tasks on the state and change no widget themselves; the busy look
        // comes back through changed() and a rebuild.
        connect(m_cancel, &QPushButton::clicked, this, [this] { platform::spawn(m_state->cancelOrder(), QStringLiteral("order cancel")); });
        connect(m_pay, &QPushButton::clicked, this, [this] { platform::spawn(m_state->checkout(), QStringLiteral("order checkout")); });
        buttons->addWidget(m_cancel, 1);
        buttons->addWidget(m_pay, 1);
        boxColumn->addLayout(buttons);
        m_body->addWidget(box);
        // The box is built anew at each refresh, so the address last brought into view has to be
        // remembered in the page. Null means there is no address to show.
        m_addressBox = paymentAddressBoxOf(m_state, m_shownAddress);
        if (m_addressBox) m_body->addWidget(m_addressBox);
    }
    // The stretch takes the spare height, so a short order stays at the top. It is the one item
    // clearLayout() finds without a widget.
    m_body->addStretch(1);
}
