#include "components/aurora_background.h"

#include "components/color_mix.h"

#include "app_theme.h"
#include "components/animation_ticker.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace {

constexpr int kFrameMs = 16;

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

} // namespace

// ---------------------------------------------------------------- drawing

void AuroraPainter::paint(QPainter &p, const QSizeF &size) const {
    const double w = size.width(), h = size.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(QPointF(0, 0), size), background);

    const QColor accent = mixColors(primary, green(), connected ? 0.5 : 0.0);
    const QColor base = mixColors(dark ? QColor(0xFF26334F) : QColor(0xFF9FB0CE), accent, mood);
    const double a = drift * 2 * M_PI;
    struct Blob {
        double x, y, r;
        QColor color;
        double weight;
    };
    const Blob blobs[] = {
        {0.28 + 0.10 * std::sin(a), 0.16 + 0.05 * std::cos(0.8 * a), 0.78, base, 1.0},
        {0.80 + 0.08 * std::cos(0.9 * a), 0.30 + 0.06 * std::sin(1.1 * a), 0.64,
         mixColors(base, dark ? QColor(Qt::white) : primary, 0.16), 0.82},
        {0.52 + 0.12 * std::sin(0.7 * a + 1.4), 0.06 + 0.04 * std::cos(a), 0.58, mixColors(base, green(), connected ? 0.45 : 0.0),
         0.82},
    };
    const double strength = (dark ? 0.55 : 0.18) * (0.5 + 0.5 * mood);
    p.setCompositionMode(dark ? QPainter::CompositionMode_Plus : QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::NoPen);
    for (const Blob &b : blobs) {
        const QPointF centre(b.x * w, b.y * h);
        const double radius = b.r * w;
        QRadialGradient g(centre, radius);
        g.setColorAt(0.0, withAlpha(b.color, b.weight * strength));
        g.setColorAt(1.0, withAlpha(b.color, 0.0));
        p.setBrush(g);
        p.drawEllipse(centre, radius, radius);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // The lower part of the screen returns to the plain background.
    const double top = 0.4 * h;
    QLinearGradient fade(0, top, 0, h);
    fade.setColorAt(0.0, withAlpha(background, 0.0));
    fade.setColorAt(0.72, withAlpha(background, 0.86));
    fade.setColorAt(1.0, withAlpha(background, 1.0));
    p.fillRect(QRectF(0, top, w, h - top), fade);
    p.restore();
}

bool AuroraPainter::shouldRepaint(const AuroraPainter &previous) const {
    return drift != previous.drift || mood != previous.mood || dark != previous.dark || background != previous.background ||
           primary != previous.primary || connected != previous.connected;
}

// ---------------------------------------------------------------- state

AuroraBackground::AuroraBackground(bool connected, bool active, QWidget *parent)
    : QWidget(parent), m_connected(connected), m_active(active),
      m_ticker(new AnimationTicker(this, kFrameMs, [this] { tick(); })) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The first display shows the mood at once.
    m_moodFrom = m_moodTo = moodTarget();
    setLook(AppTheme::current(), AppTheme::current().dark);
    if (m_active) {
        m_drifting = true;
        m_driftClock.start();
    }
    updateTicker();
}

double AuroraBackground::moodTarget() const { return m_connected ? 1.0 : (m_active ? 0.5 : 0.0); }

void AuroraBackground::setValues(bool connected, bool active) {
    if (connected == m_connected && active == m_active) return;
    const double from = moodControl();
    m_connected = connected;
    m_active = active;
    m_moodFrom = from;
    m_moodTo = moodTarget();
    m_moodClock.start();
    if (m_active && !m_drifting) {
        m_drifting = true;
        m_driftClock.start();
    } else if (!m_active && m_drifting) {
        m_driftBase = drift();
        m_drifting = false;
        m_driftClock.invalidate();
    }
    updateTicker();
    update();
}

void AuroraBackground::setLook(const AppTheme &scheme, bool dark) {
    m_dark = dark;
    m_background = scheme.background;
    m_primary = scheme.primary;
    if (!m_painted || painter().shouldRepaint(m_last)) update();
}

double AuroraBackground::moodControl() const {
    if (!m_moodClock.isValid()) return m_moodTo;
    const double t = std::min(1.0, double(m_moodClock.elapsed()) / kMoodMs);
    return m_moodFrom + (m_moodTo - m_moodFrom) * t;
}

bool AuroraBackground::moodMoving() const { return m_moodClock.isValid() && m_moodClock.elapsed() < kMoodMs; }

double AuroraBackground::mood() const {
    static const QEasingCurve curve(QEasingCurve::InOutCubic);
    // The curve eases the controller's way between 0 and 1.
    return curve.valueForProgress(moodControl());
}

double AuroraBackground::drift() const {
    if (!m_drifting) return m_driftBase;
    return std::fmod(m_driftBase + double(m_driftClock.elapsed()) / kDriftPeriodMs, 1.0);
}

bool AuroraBackground::animating() const { return m_ticker->isTicking(); }

AuroraPainter AuroraBackground::painter() const {
    AuroraPainter p;
    p.drift = drift();
    p.mood = mood();
    p.dark = m_dark;
    p.background = m_background;
    p.primary = m_primary;
    p.connected = m_connected;
    return p;
}

void AuroraBackground::updateTicker() { m_ticker->setWanted(m_drifting || moodMoving()); }

void AuroraBackground::tick() {
    if (!moodMoving() && m_moodClock.isValid()) m_moodClock.invalidate();
    updateTicker();
    if (painter().shouldRepaint(m_last)) update();
}

void AuroraBackground::paintEvent(QPaintEvent *) {
    QPainter p(this);
    m_last = painter();
    m_painted = true;
    if (animating()) {
        // Every frame differs while it moves: nothing is kept.
        m_still = QImage();
        m_last.paint(p, QSizeF(size()));
        return;
    }
    const double dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_still.size() != pixels || m_still.devicePixelRatio() != dpr || m_last.shouldRepaint(m_stillOf)) {
        m_still = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_still.setDevicePixelRatio(dpr);
        m_still.fill(Qt::transparent);
        QPainter still(&m_still);
        m_last.paint(still, QSizeF(size()));
        m_stillOf = m_last;
    }
    p.drawImage(0, 0, m_still);
}
