#pragma once
// A payment page that no browser took: a line that says so, the address itself (it can
// be selected), and two buttons, one that copies the address and one that hands it to
// the browser again.

#include <QBoxLayout>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

class PaymentAddressBox : public QWidget {
    Q_OBJECT
public:
    PaymentAddressBox(const QUrl &address, std::function<void()> copy, std::function<void()> open,
                      QWidget *parent = nullptr);
    QString addressText() const;
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *openButton() const { return m_open; }
    // Scrolls the page or sheet it sits in so that the box shows whole, once its layout
    // has settled (a new address below the fold would go unseen).
    void bringIntoView();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void scrollIntoView();
    QString m_address;
    bool m_bringIntoView = false;
    QPushButton *m_copy;
    QPushButton *m_open;
};

// The box of the payment address that `state` shows, with the state's copy and open
// actions, brought into view unless it is the address `shown` already (which it then
// becomes); null while the state shows none.
template<typename State>
PaymentAddressBox *paymentAddressBoxOf(State *state, QString &shown) {
    const std::optional<QUrl> &address = state->paymentAddress();
    if (!address) return nullptr;
    auto *box = new PaymentAddressBox(*address, [state] { state->copyPaymentAddress(); },
                                      [state] { state->openPaymentAddress(); });
    if (box->addressText() != shown) box->bringIntoView();
    shown = box->addressText();
    return box;
}

// Keeps `box` in `slot` showing the payment address that `state` shows: a new box when the
// address changes, none while the state shows none. The old box leaves once the event loop
// is back, since its own button may be what changed the address.
template<typename State>
void keepPaymentAddressBox(QBoxLayout *slot, PaymentAddressBox *&box, State *state, QString &shown) {
    const std::optional<QUrl> &address = state->paymentAddress();
    const QString wanted = address ? address->toString(QUrl::FullyEncoded) : QString();
    if (box && box->addressText() == wanted) return;
    if (box) {
        box->hide();
        box->deleteLater();
        box = nullptr;
    }
    box = paymentAddressBoxOf(state, shown);
    if (box) slot->addWidget(box);
}
