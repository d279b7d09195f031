#pragma once
// Small view parts of the sign-in screens: the link rows, the code row of the
// registration and reset screens, and the glue between a screen's state and its view.

#include "components/icons.h"
#include "services/toast.h"

#include <QWidget>

#include <functional>

class AuthFormLayout;
class CodeSenderState;
class IosStyleInput;
class QLabel;
class SpinnerButton;

// An icon and a short text in the link colour, for a Pressable.
class LinkRow : public QWidget {
    Q_OBJECT
public:
    LinkRow(icons::Icon icon, QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }
    void setText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    icons::Icon m_icon;
    QLabel *m_label;
};

// Shows a toast of `kind` over the window of `context`.
void showToast(QWidget *context, ToastKind kind, const QString &text);

// The code field with its send button beside it, in a new row of `parent`; the two are
// named `prefix` + "Code" and `prefix` + "SendCode".
QWidget *makeCodeRow(QWidget *parent, const QString &prefix, IosStyleInput *&code, SpinnerButton *&send);

// Ties a registration or reset screen to its state: the fields feed the state's texts,
// the send button sends a code, toasts show over `screen`, a finished form closes
// `form`, and every change of the state calls `refresh`.
void connectCodeForm(QWidget *screen, CodeSenderState *state, AuthFormLayout *form, IosStyleInput *email,
                     IosStyleInput *code, IosStyleInput *password, IosStyleInput *confirm, SpinnerButton *send,
                     std::function<void()> refresh);

// The send button as the state stands: its label, spinner and cool-down block.
void refreshSendButton(SpinnerButton *send, const CodeSenderState &state);
