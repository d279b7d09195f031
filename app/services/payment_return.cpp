#include "services/payment_return.h"

#include "platform/async.h"
#include "platform/json_text.h"
#include "services/app_logger.h"
#include "services/panel/order_service.h"
#include "services/panel_session.h"

#include <QGuiApplication>
#include <QPointer>

PaymentReturn &PaymentReturn::instance() {
    static PaymentReturn *watch = new PaymentReturn;
    return *watch;
}

PaymentReturn::PaymentReturn() {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_focus = QGuiApplication::focusWindow();
        connect(app, &QGuiApplication::focusWindowChanged, this, &PaymentReturn::focusWindowChanged);
    }
    // Another account (or none) from now on: its orders are not this one's.
    connect(&PanelSession::instance(), &PanelSession::tokenChanged, this, [this] { forget(); });
}

void PaymentReturn::expect(const QString &tradeNo) {
    m_tradeNo = tradeNo;
    if (m_settled == tradeNo) m_settled.clear();
}

void PaymentReturn::focusWindowChanged(QWindow *focus) {
    if (focus && focus == m_left) {
        m_left.clear();
        m_focus = focus;
        if (expecting()) back();
        return;
    }
    // The window that had the focus was left (for none: another application).
    if (!m_left) m_left = m_focus;
    m_focus = focus;
}

void PaymentReturn::pageShown() {
    if (expecting()) back();
}

void PaymentReturn::back() {
    // A check under way announces the return when it ends.
    if (m_checking) return;
    platform::spawn(checkExpected(), QStringLiteral("payment status on return"));
}

QCoro::Task<void> PaymentReturn::checkExpected() {
    QPointer<PaymentReturn> self(this);
    const QString tradeNo = m_tradeNo;
    m_checking = true;
    // Read before the others read the account, so that what they read follows it. A
    // failure leaves the order expected: the next return asks again.
    std::optional<qint64> status;
    try {
        auto check = OrderService::checkStatus(tradeNo);
        status = platform::jsonInt(co_await std::move(check));
    } catch (...) {
        appLogger().debug(QStringLiteral("[Payment] order status on return failed: ") +
                          platform::describeException(std::current_exception()));
    }
    if (!self) co_return;
    m_checking = false;
    if (status && *status != 0 && m_tradeNo == tradeNo) {
        // Settled: what the return reads now shows it, so nothing more is announced.
        m_settled = tradeNo;
        m_tradeNo.clear();
    }
    emit returned();
}

void PaymentReturn::orderSettled(QString tradeNo, bool paid) {
    if (tradeNo.isEmpty() || tradeNo == m_settled) return;
    m_settled = tradeNo;
    if (tradeNo == m_tradeNo) m_tradeNo.clear();
    if (paid) emit orderPaid(tradeNo);
}

void PaymentReturn::forget() {
    m_tradeNo.clear();
    m_settled.clear();
    m_left.clear();
}

void PaymentReturn::resetForTesting() { forget(); }
