#pragma once
// The buy sheet: a modal sheet of two steps over the window. Step 0 (plan) shows the
// billing periods as chips, the coupon field and the cost; its button creates the
// order. Step 1 (order) shows what the panel will charge, the payment methods with
// their fees and the pay button. Closing the sheet is the only way back.

#include "models/plan.h"
#include "platform/url_opener.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class BuySheetState;
class IosStyleInput;
class PaymentAddressBox;
class QVBoxLayout;
class Pressable;
class QLabel;
class QScrollArea;
class QStackedWidget;
class SpinnerButton;
class StepChips;

class BuySheet : public QWidget {
    Q_OBJECT
public:
    BuySheet(PlanData plan, QString periodKey, qint64 priceFen, bool showResetPrice = false,
             platform::UrlOpener &browser = platform::UrlOpener::desktop(), QWidget *parent = nullptr);
    ~BuySheet() override;

    BuySheetState *state() const { return m_state; }
    IosStyleInput *couponField() const { return m_couponField; }
    SpinnerButton *submitButton() const { return m_submit; }
    SpinnerButton *payButton() const { return m_pay; }
    // The period chips in display order, each named by its period key.
    std::vector<Pressable *> periodChips() const;
    // The payment-method rows of step 1, in the panel's order.
    std::vector<Pressable *> methodRows() const;
    // The payment page no browser took, with its copy and open buttons; null otherwise.
    PaymentAddressBox *paymentAddressBox() const { return m_addressBox; }

    // Takes most of the window's height.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Chip;
    struct MethodRow;

    QWidget *buildPlanTab();
    QWidget *buildOrderTab();
    void refresh();
    void refreshPlanTab();
    void refreshOrderTab();
    void showPaymentAddress();

    BuySheetState *m_state;
    StepChips *m_steps;
    QStackedWidget *m_tabs;
    SpinnerButton *m_submit;
    SpinnerButton *m_pay;

    // Step 0.
    std::vector<Chip> m_chips;
    IosStyleInput *m_couponField = nullptr;
    QLabel *m_couponCheck = nullptr;
    Pressable *m_verify = nullptr;
    QWidget *m_verifySpinner = nullptr;
    QLabel *m_couponMessage = nullptr;
    QLabel *m_planAmount = nullptr;
    QWidget *m_discountRow = nullptr;
    QLabel *m_discount = nullptr;
    QLabel *m_total = nullptr;

    // Step 1, filled when the order exists.
    QWidget *m_orderTab = nullptr;
    bool m_orderBuilt = false;
    std::vector<MethodRow> m_methodRows;
    QWidget *m_feeRow = nullptr;
    QLabel *m_fee = nullptr;
    QLabel *m_actual = nullptr;
    QLabel *m_includesFee = nullptr;
    QVBoxLayout *m_addressSlot = nullptr;
    PaymentAddressBox *m_addressBox = nullptr;
    QString m_shownAddress; // the address the sheet last brought into view
};

// Opens the buy sheet over the window of `context` for `plan` with the period `periodKey`
// at `priceFen` preselected (`showResetPrice`: the sheet sells the traffic reset), its
// payment pages to `browser`. It returns at once with the sheet, which lives until it is
// closed.
BuySheet *showBuySheet(QWidget *context, const PlanData &plan, qint64 priceFen, const QString &periodKey,
                       bool showResetPrice = false, platform::UrlOpener &browser = platform::UrlOpener::desktop());
