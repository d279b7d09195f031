#pragma once
// The sign-in screen: e-mail and password, API discovery when no route is known or the
// application is offline, the token kept for the panel client and stored, and the page
// stack replaced by the dashboard.

#include "services/toast.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AuthFormLayout;
class IosStyleInput;
class Pressable;
class QLabel;

// The screen's fields and operations, without widgets.
class LoginScreenState : public QObject {
    Q_OBJECT
public:
    explicit LoginScreenState(QObject *parent = nullptr);

    QString email() const { return m_email; }
    QString password() const { return m_password; }
    void setEmail(const QString &email) { m_email = email; }
    void setPassword(const QString &password) { m_password = password; }
    // True while a sign-in attempt runs.
    bool busy() const { return m_busy; }

    // The sign-in; a second call while one runs does nothing.
    QCoro::Task<void> handleLogin();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // Signed in and the token stored: the page stack becomes the dashboard.
    void signedIn();

private:
    void setBusy(bool busy);
    QString m_email;
    QString m_password;
    bool m_busy = false;
};

class LoginScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);

    LoginScreenState *state() const { return m_state; }
    AuthFormLayout *form() const { return m_form; }
    IosStyleInput *emailField() const { return m_email; }
    IosStyleInput *passwordField() const { return m_password; }
    Pressable *registerLink() const { return m_registerLink; }
    Pressable *forgotLink() const { return m_forgotLink; }

    void openRegister();
    void openForgotPassword();

private:
    void retranslate();
    void refresh();
    void submit();

    LoginScreenState *m_state;
    AuthFormLayout *m_form;
    IosStyleInput *m_email;
    IosStyleInput *m_password;
    Pressable *m_registerLink;
    Pressable *m_forgotLink;
    QLabel *m_registerText;
    QLabel *m_forgotText;
};
