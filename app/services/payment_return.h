#pragma once
// A payment that goes on outside the application. Once a payment page of an order was
// handed to the browser (or its address shown for the user to open), every return to
// the application, or to a page that shows the account, reads the order's status and
// then says that the order, the balance and the plan may have changed, until that order
// is settled (paid, or no longer payable). An order that a screen sees turn paid is
// announced as well. The screens that show them listen, with themselves as the context,
// and read them again.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <qcoro/qcorotask.h>

class PaymentReturn : public QObject {
    Q_OBJECT
public:
    static PaymentReturn &instance();

    // A payment page of order `tradeNo` went to the browser, or its address was shown to
    // the user.
    void expect(const QString &tradeNo);
    bool expecting() const { return !m_tradeNo.isEmpty(); }
    // The order whose payment is expected ("" when none).
    const QString &expectedOrder() const { return m_tradeNo; }
    // Follows the keyboard focus among the application's windows: focus that comes back
    // to the window that lost it (to another application, a browser) is a return.
    // Connected to the application's own signal.
    void focusWindowChanged(QWindow *focus);
    // A page that shows the balance, the plan or an order came into view again (a tab
    // chosen, a page closed over it, the window shown): a return as well.
    void pageShown();
    // A screen saw order `tradeNo` leave the pending state, paid or not (cancelled). The
    // expected order settled ends the watch; an order paid is announced once.
    void orderSettled(QString tradeNo, bool paid);
    // No payment expected (tests start from there).
    void resetForTesting();

signals:
    // The user is back while a payment is expected; the expected order's status has
    // been read (and the watch ended when it is settled).
    void returned();
    // An order turned paid: the balance and the plan changed.
    void orderPaid(const QString &tradeNo);

private:
    PaymentReturn();
    void back();
    void forget();
    QCoro::Task<void> checkExpected();

    QString m_tradeNo;
    // The order last seen settled: a second report of it announces nothing.
    QString m_settled;
    // The window that has the focus, and the one that lost it while the user was away.
    QPointer<QWindow> m_focus;
    QPointer<QWindow> m_left;
    bool m_checking = false;
};
