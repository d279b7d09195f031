#pragma once
// An address that no browser took (a payment page, the official website): a line that
// says so, the address itself (it can be selected), and two buttons, one that copies the
// address and one that hands it to the browser again; side by side where both fit, else
// one under the other.

#include "platform/localization.h"

#include <QBoxLayout>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

class PaymentAddressBox : public QWidget {
    Q_OBJECT
public:
    // `title`: the line above the address.
    PaymentAddressBox(const QUrl &address, const QString &title, std::function<void()> copy, std::function<void()> open,
                      QWidget *parent = nullptr);
    QString addressText() const;
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *openButton() const { return m_open; }
    // Scrolls the page or sheet it sits in so that the box shows whole, once its layout
    // has settled (a new address below the fold would go unseen).
    void bringIntoView();
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void scrollIntoView();
    // The buttons side by side or stacked, as the width allows.
    void arrange();
    QBoxLayout *m_buttons;
    QString m_address;
    bool m_bringIntoView = false;
    QPushButton *m_copy;
    QPushButton *m_open;
};

// The box of `address` with `title`, brought into view unless it is the address `shown`
// already (which it then becomes); null without an address.
PaymentAddressBox *addressBoxOf(const std::optional<QUrl> &address, const QString &title, QString &shown,
                                std::function<void()> copy, std::function<void()> open);
// Keeps `box` in `slot` showing `address`: a new box (as addressBoxOf makes it) when the
// address changes, none without one. The old box leaves once the event loop is back,
// since its own button may be what changed the address.
void keepAddressBox(QBoxLayout *slot, PaymentAddressBox *&box, const std::optional<QUrl> &address, const QString &title,
                    QString &shown, std::function<void()> copy, std::function<void()> open);

// The box of the payment address that `state` shows, with the state's copy and open
// actions (see addressBoxOf).
template<typename State>
PaymentAddressBox *paymentAddressBoxOf(State *state, QString &shown) {
    return addressBoxOf(state->paymentAddress(), translate(TR_KEY("purchase.pay_address_title")), shown,
                        [state] { state->copyPaymentAddress(); }, [state] { state->openPaymentAddress(); });
}

// Keeps `box` in `slot` showing the payment address that `state` shows (see keepAddressBox).
template<typename State>
void keepPaymentAddressBox(QBoxLayout *slot, PaymentAddressBox *&box, State *state, QString &shown) {
    keepAddressBox(slot, box, state->paymentAddress(), translate(TR_KEY("purchase.pay_address_title")), shown,
                   [state] { state->copyPaymentAddress(); }, [state] { state->openPaymentAddress(); });
}
