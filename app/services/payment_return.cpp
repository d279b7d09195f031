#include "services/payment_return.h"

#include <QGuiApplication>

PaymentReturn &PaymentReturn::instance() {
    static PaymentReturn *watch = new PaymentReturn;
    return *watch;
}

PaymentReturn::PaymentReturn() {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &PaymentReturn::applicationStateChanged);
}

void PaymentReturn::expect() {
    m_expecting = true;
}

void PaymentReturn::applicationStateChanged(Qt::ApplicationState state) {
    if (!m_expecting) return;
    if (state != Qt::ApplicationActive) {
        m_away = true;
        return;
    }
    if (!m_away) return;
    m_away = false;
    // A payment may take several visits to the browser: every return reads again.
    emit returned();
}

void PaymentReturn::resetForTesting() {
    m_expecting = false;
    m_away = false;
}
