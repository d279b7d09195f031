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
    paint(p, QRectF(rect()), m_color, m_angle);
}

void ActivitySpinner::paint(QPainter &p, const QRectF &box, const QColor &color, int degrees) {
    const double w = std::max(2.0, box.width() / 9.0);
    const QRectF ring = box.adjusted(w, w, -w, -w);
    QColor track = color;
    track.setAlphaF(0.18f);
    p.setPen(QPen(track, w));
    p.drawEllipse(ring);
    p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    p.drawArc(ring, -degrees * 16, 100 * 16);
}

void ActivitySpinner::showEvent(QShowEvent *) {
    if (!m_timer) m_timer = startTimer(16);
}

void ActivitySpinner::hideEvent(QHideEvent *) {
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

void ActivitySpinner::timerEvent(QTimerEvent *) { setAngle(m_angle + 8); }
