#include "screens/loading.h"

#include "app_theme.h"
#include "platform/localization.h"
#include "platform/value_notifier.h"

#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

Spinner::Spinner(int radius, QWidget *parent) : QWidget(parent), m_radius(radius) {
    setFixedSize(sizeHint());
    m_timer = startTimer(16);
}

QSize Spinner::sizeHint() const { return QSize(2 * m_radius + 8, 2 * m_radius + 8); }

void Spinner::setAngle(int degrees) {
    m_angle = degrees % 360;
    update();
}

void Spinner::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_timer) return;
    if (isVisible()) setAngle(m_angle + 6);
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = AppTheme::current().primary;
    const double stroke = 4.5;
    const QRectF r = QRectF(rect()).adjusted(4 + stroke / 2, 4 + stroke / 2, -4 - stroke / 2, -4 - stroke / 2);
    QColor track = primary;
    track.setAlphaF(0.22f);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(r);
    p.setPen(QPen(primary, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt angles are in 1/16 degree, counter-clockwise; turn clockwise.
    p.drawArc(r, -m_angle * 16, 110 * 16);
}

LoadingScreen::LoadingScreen(platform::TextNotifier *status, QWidget *parent) : QWidget(parent), m_status(status) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->addStretch();
    m_spinner = new Spinner(20, this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    m_label = new QLabel(this);
    m_label->setProperty("muted", true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    layout->addStretch();
    showStatus();
    if (status) connect(status, &platform::TextNotifier::changed, this, &LoadingScreen::showStatus);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &LoadingScreen::showStatus);
}

QString LoadingScreen::statusText() const { return m_label->text(); }

void LoadingScreen::showStatus() {
    const QString key = m_status ? m_status->value() : QString();
    m_label->setText(key.isEmpty() ? QString() : translate(key));
}
