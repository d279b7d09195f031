#pragma once
// What the registration and reset screens share: their address, code and password
// fields, the e-mail verification code (sending it and the 60-second cool-down of the
// send button) and the posting of the finished form.

#include "services/toast.h"

#include "platform/clock.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

class CodeSenderState : public QObject {
    Q_OBJECT
public:
    static constexpr int kCooldownSeconds = 60;

    explicit CodeSenderState(QObject *parent = nullptr);

    // Text fields, as typed.
    QString email;
    QString code;
    QString password;
    QString confirmation;

    // True while the form's own request runs.
    bool busy() const { return m_busy; }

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
    // The address the code goes to: the address field, trimmed.
    virtual QString codeAddress() const { return email.trimmed(); }

    void setBusy(bool busy);
    // Sends the finished form (the panel service call `request` makes) with the busy flag
    // set. On failure: logs `logPrefix` and
    // the failure (the password masked), clears the busy flag when the state still
    // lives, shows the failure's message (else `retryKey` translated) and gives false.
    // true when the panel accepted the form; the busy flag then stays set.
    QCoro::Task<bool> submitForm(std::function<QCoro::Task<void>()> request, QString logPrefix, QString retryKey);

private:
    void tick();
    bool m_busy = false;
    int m_cooldown = 0;
    bool m_sendingCode = false;
    platform::Timer m_timer;
};
