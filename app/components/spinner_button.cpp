/*
 * Offers two ways to show a busy button: showBusy puts a spinner widget into a given QPushButton,
 * while SpinnerButton paints itself, arc included. In the class, setLoading and setBlocked both go
 * through refresh, which sets the enabled state and runs the timer that turns m_angle. paintEvent
 * then picks its colours from those flags and the current theme.
 */
#include "components/spinner_button.h"

#include "app_theme.h"
#include "components/activity_spinner.h"

#include <QHBoxLayout>

#include <QPainter>
#include <QStyleOptionButton>

void paintSpinner(QPainter &p, const QRectF &box, const QColor &color, int angle) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A ninth of the box, but at least 2: a box of 20 gives about 2.2.
    const double w = std::max(2.0, box.width() / 9.0);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
    // The stroke is centred on its path, so half its width is taken off at each side.
    const QRectF r = box.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus makes a growing angle
    // turn clockwise. The arc leaves a quarter open.
    p.drawArc(r, -angle * 16, 270 * 16);
    p.restore();
}

ActivitySpinner *showBusy(QPushButton *button, bool busy, const QString &text, const QColor &color, int size) {
    // Found by name, so later calls reuse the spinner. The first call installs a layout, and the
    // button must not have one already.
    auto *spinner = button->findChild<ActivitySpinner *>(QStringLiteral("buttonSpinner"), Qt::FindDirectChildrenOnly);
    if (!spinner) {
        spinner = new ActivitySpinner(color, size, button);
        spinner->setObjectName(QStringLiteral("buttonSpinner"));
        auto *centre = new QHBoxLayout(button);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(spinner, 0, Qt::AlignCenter);
    }
    spinner->setColor(color);
    if (busy) {
        button->setText(text);
        // Measured while the text is still set, so the button does not shrink once it is cleared.
        // The minimum stays after the busy time.
        button->setMinimumWidth(button->sizeHint().width());
        button->setText(QString());
    } else {
        button->setText(text);
    }
    spinner->setVisible(busy);
    return spinner;
}

SpinnerButton::SpinnerButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    setProperty("kind", QStringLiteral("filled"));
    setFixedHeight(48);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_spin.setInterval(16);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        // Thirty ticks of 12 degrees make one turn, about 480 ms.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void SpinnerButton::setLoading(bool loading) {
    if (m_loading == loading) return;
    m_loading = loading;
    refresh();
}

void SpinnerButton::setBlocked(bool blocked) {
    if (m_blocked == blocked) return;
    m_blocked = blocked;
    refresh();
}

void SpinnerButton::refresh() {
    // The flags are independent: a blocked button stays disabled when loading ends.
    setEnabled(!m_loading && !m_blocked);
    if (m_loading) m_spin.start();
    else m_spin.stop();
    update();
}

void SpinnerButton::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_onPrimary ? t.onPrimary : t.primary;
    QColor fg = m_onPrimary ? AppTheme::legible(t.primary, t.onPrimary) : t.onPrimary;
    // A loading button is disabled too, but keeps its full colours.
    if (!isEnabled() && !m_loading) {
        // A blocked button (cool-down): a muted surface with muted text.
        fill = t.dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 22);
        fg = t.onSurfaceMuted;
        if (m_onPrimary) {
            fill = t.onPrimary;
            fill.setAlphaF(0.35f);
            fg = t.onPrimary;
        }
    } else if (isDown()) {
        fill = fill.darker(112);
    } else if (underMouse() && isEnabled()) {
        fill = fill.lighter(t.dark ? 115 : 106);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), t.buttonRadius, t.buttonRadius);
    // The arc takes the label's place; text() is untouched and is drawn again after loading.
    if (m_loading) {
        const double side = 20;
        paintSpinner(p, QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side), fg, m_angle);
        return;
    }
    QFont f = font();
    f.setPixelSize(m_labelPixels);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter, text());
}
