#pragma once
// The balance deposit sheet: step 0 picks the amount (chips or the field) and creates a
// deposit order; step 1 shows what the panel will credit, the payment methods with
// their fees, and pays. A successful checkout closes the sheet and runs the caller's
// callback (the settings tab reloads the account).

#include <QWidget>

#include <functional>
#include <vector>

class DepositSheetState;
class IosStyleInput;
class PaymentAddressBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SpinnerButton;

class DepositSheet : public QWidget {
    Q_OBJECT
public:
    explicit DepositSheet(std::function<void()> onPaid, QWidget *parent = nullptr);

    DepositSheetState *state() const { return m_state; }
    IosStyleInput *amountField() const { return m_field; }
    const std::vector<QPushButton *> &chips() const { return m_chips; }
    const std::vector<QWidget *> &methodRows() const { return m_methodRows; }
    SpinnerButton *submitButton() const { return m_submit; }
    SpinnerButton *payButton() const { return m_pay; }
    // The payment page no browser took, with its copy and open buttons; null otherwise.
    PaymentAddressBox *paymentAddressBox() const { return m_addressBox; }
    // The order tab's rows as "label: value" lines.
    QStringList orderRows() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void rebuildOrderTab();

    DepositSheetState *m_state;
    QLabel *m_steps;
    QStackedWidget *m_tabs;
    IosStyleInput *m_field;
    std::vector<QPushButton *> m_chips;
    QLabel *m_cost;
    QVBoxLayout *m_orderColumn;
    std::vector<QWidget *> m_methodRows;
    std::vector<std::pair<QString, QString>> m_orderRows;
    SpinnerButton *m_submit;
    SpinnerButton *m_pay;
    PaymentAddressBox *m_addressBox = nullptr;
    QString m_shownAddress; // the address the sheet last brought into view
};

// Opens the sheet over `context` and returns at once; the sheet it opened.
DepositSheet *showDepositSheet(QWidget *context, std::function<void()> onPaid);
