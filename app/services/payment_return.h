#pragma once
// A payment that goes on outside the application: once a payment page was handed to the
// browser (or its address shown for the user to open), the next return to the
// application says that the order, the balance and the plan may have changed. The
// screens that show them listen, with themselves as the context, and read them again.

#include <QObject>

class PaymentReturn : public QObject {
    Q_OBJECT
public:
    static PaymentReturn &instance();

    // A payment page went to the browser, or its address was shown to the user.
    void expect();
    bool expecting() const { return m_expecting; }
    // Follows the application's state: a return to the active state after the
    // application was left while a payment was expected emits `returned`. Connected to
    // the application's own signal; tests call it directly.
    void applicationStateChanged(Qt::ApplicationState state);
    // No payment expected (tests start from there).
    void resetForTesting();

signals:
    // The user is back in the application after leaving it during a payment.
    void returned();

private:
    PaymentReturn();
    bool m_expecting = false;
    bool m_away = false;
};
