#pragma once
// A payment page that no browser took: a line that says so, the address itself (it can
// be selected), and two buttons, one that copies the address and one that hands it to
// the browser again.

#include <QUrl>
#include <QWidget>

#include <functional>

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
