#pragma once
// One order: its status banner, what was bought, the amounts, and while it is pending
// the payment methods with the total, a cancel and a pay button. The state asks the
// panel at an interval whether a pending order was paid.

#include "platform/url_opener.h"

#include <QString>
#include <QWidget>

class ActivitySpinner;
class OrderDetailPageState;
class PaymentAddressBox;
class PullToRefresh;
class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class SpinnerButton;

class OrderDetailPage : public QWidget {
    Q_OBJECT
public:
    // Creates the state and starts the first load; payment pages go to `browser`.
    explicit OrderDetailPage(QString tradeNo, platform::UrlOpener &browser = platform::UrlOpener::desktop(),
                             QWidget *parent = nullptr);

    OrderDetailPageState *state() const { return m_state; }
    PullToRefresh *pullList() const { return m_pull; }
    QPushButton *retryButton() const { return m_retry; }
    SpinnerButton *payButton() const { return m_pay; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The payment page no browser took, with its copy and open buttons; null otherwise.
    PaymentAddressBox *paymentAddressBox() const { return m_addressBox; }
    // The method rows of the payment section, in the panel's order.
    const std::vector<QWidget *> &methodRows() const { return m_methodRows; }
    // Texts of the order section's rows, as "label: value" lines.
    QStringList orderRows() const;
    QString statusText() const;
    bool showsLoading() const;
    bool showsError() const;
    bool showsNoOrder() const;

signals:
    // The order was cancelled here and the page closed.
    void closedWithCancel();

private:
    void refresh();
    void rebuildBody();
    void close(bool cancelled);

    OrderDetailPageState *m_state;
    QStackedLayout *m_views;
    QLabel *m_errorText;
    QPushButton *m_retry;
    QLabel *m_noOrder;
    PullToRefresh *m_pull;
    QVBoxLayout *m_body;
    QLabel *m_status = nullptr;
    std::vector<QWidget *> m_methodRows;
    std::vector<std::pair<QString, QString>> m_orderRows;
    SpinnerButton *m_pay = nullptr;
    QPushButton *m_cancel = nullptr;
    PaymentAddressBox *m_addressBox = nullptr;
    QString m_shownAddress; // the address the page last brought into view
};
