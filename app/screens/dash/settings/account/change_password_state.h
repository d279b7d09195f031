#pragma once
// The change-password sheet without widgets: its three texts, the busy flag, and the
// submit that checks them and sends them to the panel.

#include "services/toast.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class ChangePasswordState : public QObject {
    Q_OBJECT
public:
    explicit ChangePasswordState(QObject *parent = nullptr);

    QString oldPassword() const { return m_old; }
    QString newPassword() const { return m_new; }
    QString confirmation() const { return m_confirm; }
    void setOldPassword(const QString &text) { m_old = text; }
    void setNewPassword(const QString &text) { m_new = text; }
    void setConfirmation(const QString &text) { m_confirm = text; }
    // True while the change is sent; a second submit meanwhile does nothing.
    bool submitting() const { return m_submitting; }

    // Checks the texts (blank old or new password, a confirmation that differs) and
    // sends them. The passwords go out exactly as typed: blanks around them are part of
    // the password, so they count only when telling an empty field.
    QCoro::Task<void> submit();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The panel took the new password: the sheet closes with a success toast.
    void passwordChanged();

private:
    void setSubmitting(bool submitting);
    QString m_old;
    QString m_new;
    QString m_confirm;
    bool m_submitting = false;
};
