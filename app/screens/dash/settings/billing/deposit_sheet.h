#pragma once
// The balance deposit sheet: step 0 picks the amount (chips or the field) and creates a
// deposit order; step 1 shows what the panel will credit, the payment methods with
// their fees, and pays. It reads like the buy sheet (its step chips, rows and method
// rows). A successful checkout closes the sheet and runs the caller's callback (the
// settings tab reloads the account).

#include "platform/url_opener.h"

#include <QWidget>

#include <functional>
#include <vector>

class ChoiceChip;
class DepositSheetState;
class IosStyleInput;
class PaymentAddressBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class SpinnerButton;
class StepChips;

namespace checkout_parts {
struct MethodRow;
}

class DepositSheet : public QWidget {
    Q_OBJECT
public:
    // Payment pages go to `browser`.
    explicit DepositSheet(std::function<void()> onPaid, platform::UrlOpener &browser = platform::UrlOpener::desktop(),
                          QWidget *parent = nullptr);
    ~DepositSheet() override;

    DepositSheetState *state() const { return m_state; }
    IosStyleInput *amountField() const { return m_field; }
    const std::vector<QPushButton *> &chips() const { return m_chips; }
    const std::vector<QWidget *> &methodRows() const { return m_methodWidgets; }
    SpinnerButton *submitButton() const { return m_submit; }
    SpinnerButton *payButton() const { return m_pay; }
    StepChips *stepChips() const { return m_steps; }
    // The payment page no browser took, with its copy and open buttons; null otherwise.
    PaymentAddressBox *paymentAddressBox() const { return m_addressBox; }
    // The order tab's shown rows as "label: value" lines.
    QStringList orderRows() const;

    // Takes most of the window's height.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Row {
        QWidget *row = nullptr;
        QString label;
        QLabel *value = nullptr;
    };
    void refresh();
    void buildOrderTab();
    void showPaymentAddress();
    Row addRow(const QString &key, bool highlight = false, bool isBold = false);

    DepositSheetState *m_state;
    StepChips *m_steps;
    QStackedWidget *m_tabs;
    IosStyleInput *m_field;
    std::vector<QPushButton *> m_chips;
    QLabel *m_cost;
    QVBoxLayout *m_orderColumn;
    bool m_orderBuilt = false;
    std::vector<checkout_parts::MethodRow> m_methodRows;
    std::vector<qint64> m_methodIds;
    std::vector<QWidget *> m_methodWidgets;
    std::vector<Row> m_rows;
    Row m_feeRow, m_actualRow;
    QLabel *m_includesFee = nullptr;
    SpinnerButton *m_submit;
    SpinnerButton *m_pay;
    QVBoxLayout *m_addressSlot = nullptr;
    PaymentAddressBox *m_addressBox = nullptr;
    QString m_shownAddress; // the address the sheet last brought into view
};

// Opens the sheet over `context` and returns at once; the sheet it opened.
DepositSheet *showDepositSheet(QWidget *context, std::function<void()> onPaid,
                               platform::UrlOpener &browser = platform::UrlOpener::desktop());
