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

private:
    QString m_address;
    QPushButton *m_copy;
    QPushButton *m_open;
};
