#pragma once
// The e-mail verification code of the registration and reset screens: sending it and
// the 60-second cool-down of the send button.

#include "services/toast.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

class CodeSenderState : public QObject {
    Q_OBJECT
public:
    static constexpr int kCooldownSeconds = 60;

    explicit CodeSenderState(QObject *parent = nullptr);

    // Seconds left before another code may be requested; 0 when it may.
    int cooldown() const { return m_cooldown; }
    bool cooldownRunning() const { return m_timer.isActive(); }
    // True while a code request runs.
    bool sendingCode() const { return m_sendingCode; }
    // The send button acts only when neither a request nor a cool-down runs.
    bool canSendCode() const { return m_cooldown < 1 && !m_sendingCode; }
    // "auth.send_code" translated, or the seconds left followed by "s".
    QString sendCodeLabel() const;

    // Sends the code to the screen's address; nothing while a request or a cool-down runs.
    QCoro::Task<void> sendCode();
    void startCooldown();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The screen's work is done: back to the sign-in screen.
    void closeRequested();

protected:
    // The address field's text, trimmed (empty: nothing can be sent).
    virtual QString addressFieldText() const = 0;
    // The address the code goes to.
    virtual QString codeAddress() const = 0;

private:
    void tick();
    int m_cooldown = 0;
    bool m_sendingCode = false;
    QTimer m_timer;
};
