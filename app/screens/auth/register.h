#pragma once
// Registration: the form follows the panel's site configuration (e-mail code,
// required invitation, allowed address suffixes); after the account is created the
// new user is signed in and lands on the dashboard.

#include "screens/auth/code_sender.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class AuthFormLayout;
class IosStyleInput;
class Pressable;
class QLabel;
class SpinnerButton;

class RegisterScreenState : public CodeSenderState {
    Q_OBJECT
public:
    // Logs the site configuration as it stands.
    explicit RegisterScreenState(QObject *parent = nullptr);

    // The invitation field, as typed (the other fields are the base's).
    QString invite;

    // The chosen suffix (without "@"); none until the user picks one.
    std::optional<QString> chosenSuffix() const { return m_suffix; }
    void chooseSuffix(const QString &suffix);
    // The chosen suffix, or the first of the list when none was chosen ("" without a list).
    QString effectiveSuffix() const;

    // Site configuration, read afresh at every call.
    static bool isEmailVerify();
    static bool isInviteForced();
    static QStringList emailSuffixes();

    // The address field trimmed, with "@" and the suffix when the site has a suffix list.
    QString buildEmail() const;

    // Creates the account and signs in; a second call while one runs does nothing.
    QCoro::Task<void> handleRegister();

signals:
    // Registered and signed in: the dashboard replaces every page.
    void signedIn();

protected:
    QString codeAddress() const override { return buildEmail(); }

private:
    std::optional<QString> m_suffix;
};

class RegisterScreen : public QWidget {
    Q_OBJECT
public:
    explicit RegisterScreen(QWidget *parent = nullptr);

    RegisterScreenState *state() const { return m_state; }
    AuthFormLayout *form() const { return m_form; }
    IosStyleInput *emailField() const { return m_email; }
    IosStyleInput *codeField() const { return m_code; }
    IosStyleInput *passwordField() const { return m_password; }
    IosStyleInput *confirmField() const { return m_confirm; }
    IosStyleInput *inviteField() const { return m_invite; }
    SpinnerButton *sendButton() const { return m_send; }
    Pressable *suffixButton() const { return m_suffixButton; }
    QWidget *codeRow() const { return m_codeRow; }
    QLabel *suffixLabel() const { return m_suffixText; }

    // Opens the suffix picker (a plain sheet with one row per suffix).
    void openSuffixPicker();
    // Brings the form in line with the site configuration and the state.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();

    RegisterScreenState *m_state;
    AuthFormLayout *m_form;
    IosStyleInput *m_email;
    Pressable *m_suffixButton;
    QLabel *m_suffixText;
    QWidget *m_codeRow;
    IosStyleInput *m_code;
    SpinnerButton *m_send;
    IosStyleInput *m_password;
    IosStyleInput *m_confirm;
    IosStyleInput *m_invite;
};
