/*
 * Declares a password-reset form as two classes: the screen holds the input widgets and hands out
 * pointers to them, while the state, built on CodeSenderState, carries the reset itself as a
 * coroutine.
 */
#pragma once
// Password reset with a code sent by e-mail.

#include "screens/auth/code_sender.h"

#include <QWidget>

// Forward declarations are enough because this header only holds pointers to these classes; code
// that calls into them needs their own headers.
class AuthFormLayout;
class IosStyleInput;
class SpinnerButton;

class ForgotPasswordScreenState : public CodeSenderState {
    Q_OBJECT
public:
    explicit ForgotPasswordScreenState(QObject *parent = nullptr);

    // Sets the new password; a second call while one runs does nothing.
    QCoro::Task<void> handleReset();
};

class ForgotPasswordScreen : public QWidget {
    Q_OBJECT
public:
    explicit ForgotPasswordScreen(QWidget *parent = nullptr);

    ForgotPasswordScreenState *state() const { return m_state; }
    AuthFormLayout *form() const { return m_form; }
    IosStyleInput *emailField() const { return m_email; }
    IosStyleInput *codeField() const { return m_code; }
    IosStyleInput *passwordField() const { return m_password; }
    IosStyleInput *confirmField() const { return m_confirm; }
    SpinnerButton *sendButton() const { return m_send; }

    void refresh();

private:
    void retranslate();

    ForgotPasswordScreenState *m_state;
    AuthFormLayout *m_form;
    IosStyleInput *m_email;
    IosStyleInput *m_code;
    SpinnerButton *m_send;
    IosStyleInput *m_password;
    IosStyleInput *m_confirm;
};
