/*
 * Wraps a frameless QLineEdit in a box that this widget paints itself, with an optional prefix
 * label before it and an eye button after it. The inner field holds the text and the focus; the
 * box forwards clicks to it and repaints when its focus changes. Return goes through submitted(),
 * which may move the focus first and then runs the callback. Colours are read again from the
 * current theme on palette and style changes and at each paint.
 */
#include "components/ios_style_input.h"

#include "app_theme.h"
#include "components/icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

namespace {
QString rgba(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace

IosStyleInput::IosStyleInput(const QString &hint, bool obscure, TextInputAction action, KeyboardType keyboardType,
                             QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_obscure(obscure), m_obscured(obscure), m_action(action),
      m_keyboardType(keyboardType) {
    setFixedHeight(kHeight);
    // Focus given to the box lands in the inner field, so callers can treat the box as the field.
    setFocusProxy(m_edit);
    setProperty("drawsOwnFocus", true);
    setCursor(Qt::IBeamCursor);
    auto *layout = new QHBoxLayout(this);
    // The eye button is 36 wide around a 20 pixel icon, which leaves 8 on each side; with the
    // margin of 6 the icon ends 14 from the edge, close to the 16 used for text.
    layout->setContentsMargins(16, 0, obscure ? 6 : 16, 0);
    layout->setSpacing(4);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(hint);
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont f = m_edit->font();
    f.setPixelSize(15);
    m_edit->setFont(f);
    Qt::InputMethodHints hints = Qt::ImhNone;
    // These are hints to the input method, not a validator: a number field can still hold other
    // characters, so the reader of text() has to check them.
    switch (keyboardType) {
    case KeyboardType::emailAddress: hints = Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase; break;
    case KeyboardType::number: hints = Qt::ImhDigitsOnly; break;
    case KeyboardType::visiblePassword:
        hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData;
        break;
    case KeyboardType::text: break;
    }
    m_edit->setInputMethodHints(hints);
    layout->addWidget(m_edit, 1);
    if (obscure) {
        m_eye = new QToolButton(this);
        m_eye->setCursor(Qt::PointingHandCursor);
        m_eye->setAutoRaise(true);
        // In the Tab order after the field; a click leaves the focus in the field.
        m_eye->setFocusPolicy(Qt::TabFocus);
        m_eye->setIconSize(QSize(20, 20));
        m_eye->setFixedSize(36, 36);
        m_eye->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        connect(m_eye, &QToolButton::clicked, this, &IosStyleInput::toggleObscured);
        layout->addWidget(m_eye);
    }
    m_edit->setEchoMode(m_obscured ? QLineEdit::Password : QLineEdit::Normal);
    // The box paints the focus outline but the inner field gets the focus events, so they are
    // watched here.
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::textChanged, this, &IosStyleInput::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &IosStyleInput::submitted);
    // Runs last because it colours the eye button and gives it its first icon, so the button has
    // to exist by now.
    applyTheme();
}

QString IosStyleInput::text() const { return m_edit->text(); }

void IosStyleInput::setText(const QString &text) {
    // Setting equal text again would still move the cursor to the end and drop the selection,
    // which disturbs someone typing when the value is written back.
    if (m_edit->text() != text) m_edit->setText(text);
}

void IosStyleInput::setHint(const QString &hint) { m_edit->setPlaceholderText(hint); }

QString IosStyleInput::hint() const { return m_edit->placeholderText(); }

void IosStyleInput::setPrefix(const QString &prefix) {
    // The label is created on first use and inserted at index 0, before the field. Later calls
    // only change its text.
    if (!m_prefix) {
        m_prefix = new QLabel(this);
        m_prefix->setTextFormat(Qt::PlainText);
        m_prefix->setFont(m_edit->font());
        // Clicks on it go to the field.
        m_prefix->setAttribute(Qt::WA_TransparentForMouseEvents);
        static_cast<QHBoxLayout *>(layout())->insertWidget(0, m_prefix);
        // Without the gap the typed text follows the prefix directly.
        layout()->setSpacing(0);
        applyTheme();
    }
    m_prefix->setText(prefix);
}

QString IosStyleInput::prefix() const { return m_prefix ? m_prefix->text() : QString(); }

void IosStyleInput::setOnSubmitted(std::function<void(const QString &)> onSubmitted) {
    m_onSubmitted = std::move(onSubmitted);
}

void IosStyleInput::toggleObscured() {
    m_obscured = !m_obscured;
    // Only the display changes; the text stays as typed. applyTheme() then swaps the eye icon to
    // match.
    m_edit->setEchoMode(m_obscured ? QLineEdit::Password : QLineEdit::Normal);
    applyTheme();
}

void IosStyleInput::submitted() {
    // Moving the focus or running a handler can lead to this widget being deleted, so the pointer
    // is tested before any member is used again.
    QPointer<IosStyleInput> self(this);
    if (m_action == TextInputAction::next) {
        // Move on to the next field of the form.
        if (QWidget *w = m_edit->nextInFocusChain()) {
            QWidget *next = w;
            // The focus chain is a ring, so the walk ends when it comes back to this field. It
            // passes over widgets that Tab cannot reach, hidden or disabled ones and this field's
            // own eye button. If nothing else qualifies, the focus stays here.
            while (next && next != m_edit && (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() ||
                                              !next->isEnabled() || next == m_eye))
                next = next->nextInFocusChain();
            if (next && next != m_edit) next->setFocus(Qt::TabFocusReason);
        }
    }
    if (self && m_onSubmitted) {
        // Called through a copy, so the handler may replace m_onSubmitted or delete this widget
        // while it runs. It is called for next as well as for done.
        auto callback = m_onSubmitted;
        callback(m_edit->text());
    }
}

void IosStyleInput::applyTheme() {
    const AppTheme &t = AppTheme::current();
    // The text colours come from the palette: a colour in the style sheet would also give
    // the hint its own, half-transparent shade of it, which does not read.
    const QString style = QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0;"
                                         " selection-background-color: %1; selection-color: %2; }")
                              .arg(rgba(t.primary), rgba(t.onPrimary));
    // Setting a style sheet makes Qt restyle the field, so it is skipped while the two selection
    // colours are unchanged.
    if (style != m_appliedStyle) {
        m_appliedStyle = style;
        m_edit->setStyleSheet(style);
    }
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::PlaceholderText, t.onSurfaceMuted);
    pal.setColor(QPalette::Text, t.onSurface);
    m_edit->setPalette(pal);
    if (m_prefix) m_prefix->setStyleSheet(QStringLiteral("color:%1; background:transparent;").arg(rgba(t.onSurface)));
    if (m_eye) icons::setOnce(m_eye, m_obscured ? icons::Icon::eyeOff : icons::Icon::eye, t.onSurfaceMuted, 20);
    update();
}

void IosStyleInput::setBoxLook(qreal radius, const QColor &lightFill, const QColor &darkFill) {
    m_radius = radius;
    m_lightFill = lightFill;
    m_darkFill = darkFill;
    update();
}

void IosStyleInput::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFill(p, QRectF(rect()), m_radius, t.dark ? m_darkFill : m_lightFill);
    // The field shows its own focus, from the keyboard or the mouse alike.
    if (m_edit->hasFocus()) {
        p.setPen(QPen(t.focusRing, 1.5));
        p.setBrush(Qt::NoBrush);
        // The pen is 1.5 wide and centred on its path, so insetting by half of it keeps the whole
        // line inside: at a height of 48 the path runs from 0.75 to 47.25 and the stroke covers 0
        // to 48.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), m_radius, m_radius);
    }
}

void IosStyleInput::paintBox(QPainter &p, const QRectF &box) {
    // Uses the default constants, so a look set with setBoxLook() on some field does not show
    // here.
    paintFill(p, box, kBoxRadius, AppTheme::current().dark ? kBoxDarkFill : kBoxLightFill);
}

void IosStyleInput::paintFill(QPainter &p, const QRectF &box, qreal radius, const QColor &fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
}

void IosStyleInput::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::StyleChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void IosStyleInput::mousePressEvent(QMouseEvent *event) {
    // Reached by clicks on the margins and on the prefix, which lets mouse events through.
    m_edit->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

bool IosStyleInput::eventFilter(QObject *watched, QEvent *event) {
    // The focus ring follows the field's focus.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return QWidget::eventFilter(watched, event);
}
