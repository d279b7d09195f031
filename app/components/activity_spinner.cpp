#include "components/activity_spinner.h"

#include <QPainter>

#include <algorithm>

ActivitySpinner::ActivitySpinner(QColor color, int size, QWidget *parent)
    : QWidget(parent), m_color(std::move(color)), m_size(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ActivitySpinner::setAngle(int degrees) {
    m_angle = degrees % 360;
    update();
}

void ActivitySpinner::setColor(const QColor &color) {
    m_color = color;
    update();
}

void ActivitySpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = std::max(2.0, m_size / 9.0);
    const QRectF box = QRectF(rect()).adjusted(w, w, -w, -w);
    QColor track = m_color;
    track.setAlphaF(0.18f);
    p.setPen(QPen(track, w));
    p.drawEllipse(box);
    p.setPen(QPen(m_color, w, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    p.drawArc(box, -m_angle * 16, 100 * 16);
}

void ActivitySpinner::showEvent(QShowEvent *) {
    if (!m_timer) m_timer = startTimer(16);
}

void ActivitySpinner::hideEvent(QHideEvent *) {
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

void ActivitySpinner::timerEvent(QTimerEvent *) { setAngle(m_angle + 8); }
