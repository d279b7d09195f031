/*
 * Supplies the link row and the code row of the sign-in screens and wires a form to its
 * CodeSenderState. Typed text flows from the fields into the state; the state answers with signals
 * that move the focus, refresh the view, show toasts or close the form. makeCodeRow has to run
 * before connectCodeForm, because it creates two of the widgets connected there.
 */
#include "screens/auth/auth_widgets.h"

#include "app_theme.h"
#include "components/auth_form_layout.h"
#include "components/ios_style_input.h"
#include "components/spinner_button.h"
#include "platform/async.h"
#include "screens/auth/code_sender.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
QColor linkColor(const AppTheme &t) { return t.palette().color(QPalette::Link); }
} // namespace

LinkRow::LinkRow(icons::Icon icon, QWidget *parent) : QWidget(parent), m_icon(icon), m_label(new QLabel(this)) {
    auto *layout = new QHBoxLayout(this);
    // The left margin of 26 keeps the label clear of the icon, which paintEvent draws from x 4 to
    // 20.
    layout->setContentsMargins(26, 6, 6, 6);
    layout->setSpacing(0);
    // Plain text keeps markup characters in a label from being read as rich text.
    m_label->setTextFormat(Qt::PlainText);
    QFont f = m_label->font();
    f.setPixelSize(14);
    f.setWeight(QFont::Medium);
    m_label->setFont(f);
    layout->addWidget(m_label);
    // Maximum keeps a layout from stretching the row past its content.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    applyTheme();
}

void LinkRow::setText(const QString &text) { m_label->setText(text); }

void LinkRow::applyTheme() {
    m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(linkColor(AppTheme::current()).name()));
    // The icon is painted by the row, not the label, so the new colour needs a repaint here.
    update();
}

void LinkRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Centres the 16-pixel icon: a height of 32 puts its top at 8. The colour is looked up at each
    // paint and isn't stored.
    icons::paint(p, m_icon, QRectF(4, height() / 2.0 - 8, 16, 16), linkColor(AppTheme::current()));
}

void LinkRow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) applyTheme();
    QWidget::changeEvent(event);
}

// A kind without a case here shows nothing, so a new ToastKind needs its own line.
void showToast(QWidget *context, ToastKind kind, const QString &text) {
    switch (kind) {
    case ToastKind::success: AppToast::success(context, text); break;
    case ToastKind::error: AppToast::error(context, text); break;
    case ToastKind::info: AppToast::info(context, text); break;
    case ToastKind::warning: AppToast::warning(context, text); break;
    }
}

// Overwrites code and send with the new widgets. Both are children of the row, which owns and
// deletes them.
QWidget *makeCodeRow(QWidget *parent, const QString &prefix, IosStyleInput *&code, SpinnerButton *&send) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    code = new IosStyleInput(QString(), false, TextInputAction::next, KeyboardType::number, row);
    code->setObjectName(prefix + QStringLiteral("Code"));
    send = new SpinnerButton(QString(), row);
    send->setObjectName(prefix + QStringLiteral("SendCode"));
    // Together with the fixed size policy, this keeps a short label such as "9s" from shrinking
    // the button below 124 pixels during the countdown.
    send->setMinimumWidth(124);
    send->setLabelPixelSize(14);
    send->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(code, 1);
    layout->addWidget(send);
    return row;
}

// The screen is the context object of the lambda connections, so Qt drops them when it is
// destroyed and the captured pointers aren't used afterwards.
void connectCodeForm(QWidget *screen, CodeSenderState *state, AuthFormLayout *form, IosStyleInput *email,
                     IosStyleInput *code, IosStyleInput *password, IosStyleInput *confirm, SpinnerButton *send,
                     std::function<void()> refresh) {
    QObject::connect(email, &IosStyleInput::textChanged, screen, [state](const QString &t) { state->email = t; });
    QObject::connect(code, &IosStyleInput::textChanged, screen, [state](const QString &t) { state->code = t; });
    QObject::connect(password, &IosStyleInput::textChanged, screen, [state](const QString &t) { state->password = t; });
    QObject::connect(confirm, &IosStyleInput::textChanged, screen,
                     [state](const QString &t) { state->confirmation = t; });
    // sendCode is a coroutine; spawn starts it from this plain slot, which can't await it.
    QObject::connect(send, &QPushButton::clicked, screen,
                     [state] { platform::spawn(state->sendCode(), QStringLiteral("verification code")); });
    // The send button turns inactive while it sends and through the cool-down: the focus
    // it had goes to the code field, where the code is typed next.
    QObject::connect(state, &CodeSenderState::changed, screen, [state, send, code] {
        if (send->hasFocus() && (state->sendingCode() || state->cooldown() > 0)) code->setFocus(Qt::OtherFocusReason);
    });
    // Qt calls slots in connection order, so this must stay after the focus handler: the focus has
    // to move while the button still holds it, before refresh blocks the button.
    QObject::connect(state, &CodeSenderState::changed, screen, std::move(refresh));
    QObject::connect(state, &CodeSenderState::toastRequested, screen,
                     [screen](ToastKind kind, const QString &text) { showToast(screen, kind, text); });
    QObject::connect(state, &CodeSenderState::closeRequested, form, &AuthFormLayout::close);
}

// Only reads the state, so it can be called at any time. sendCode clears the sending flag before
// the cool-down announces itself, so the spinner gives way to the countdown in a single refresh.
void refreshSendButton(SpinnerButton *send, const CodeSenderState &state) {
    send->setText(state.sendCodeLabel());
    send->setLoading(state.sendingCode());
    send->setBlocked(state.cooldown() > 0);
}
