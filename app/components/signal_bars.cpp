/*
 * Keeps the rules in static functions: level turns a delay into a count, levelColor gives its
 * colour and loadingLit picks the walking pair. paint combines them and needs no widget. The
 * widget holds the state and, while loading, a ticker asks for repaints; each paint reads the
 * walk's place from the elapsed time, so late frames do not slow the walk.
 */
#include "components/signal_bars.h"

#include "app_theme.h"
#include "components/animation_ticker.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr double kBarWidth = 3;
constexpr double kBarGap = 1.5;
constexpr double kBarRadius = 1;
// The tallest bar equals kHeight, and five bars of 3 with four gaps of 1.5 fill kWidth, 21. Change
// these together.
constexpr std::array<double, SignalBars::kBars> kBarHeights = {5, 7, 9, 11, 13};
// The walk moves one bar every 160 ms; a few frames per step keep it even.
constexpr int kTickMs = 40;

QColor faintGrey() {
    QColor c = SignalBars::levelColor(0);
    c.setAlphaF(0.25f);
    return c;
}

} // namespace

SignalBars::SignalBars(QWidget *parent)
    : QWidget(parent), m_primary(AppTheme::current().primary), m_ticker(new AnimationTicker(this, kTickMs, [this] { update(); })) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

int SignalBars::level(std::optional<int> latency) {
    if (!latency) return 0;
    const int ms = *latency;
    // Each limit belongs to the slower level: 199 gives 5 bars, 200 gives 4.
    if (ms < 200) return 5;
    if (ms < 500) return 4;
    if (ms < 1000) return 3;
    if (ms < 1500) return 2;
    return 1;
}

QColor SignalBars::levelColor(int level) {
    switch (level) {
    case 5:
    case 4: return QColor(0x4C, 0xAF, 0x50);
    case 3:
    case 2: return QColor(0xFF, 0x98, 0x00);
    case 1: return QColor(0xFF, 0x52, 0x52);
    default: return QColor(0x9E, 0x9E, 0x9E);
    }
}

std::array<bool, SignalBars::kBars> SignalBars::loadingLit(double t) {
    // At t = 0.5 this is 2, so the third and fourth bars are lit. At 0.9 it is 4 and the pair
    // wraps round to the last and first bars. The modulo also keeps t = 1 in range.
    const int k = int(std::floor(kBars * t)) % kBars;
    std::array<bool, kBars> lit{};
    lit[size_t(k)] = true;
    lit[size_t((k + 1) % kBars)] = true;
    return lit;
}

void SignalBars::paint(QPainter &p, QPointF origin, double scale, std::optional<int> latency, bool loading, double t,
                       const QColor &primary) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const int lvl = level(latency);
    const std::array<bool, kBars> walk = loadingLit(t);
    const QColor off = faintGrey();
    const QColor on = loading ? primary : levelColor(lvl);
    double x = origin.x();
    for (int i = 0; i < kBars; ++i) {
        // An unknown delay has level 0, so every bar stays faint.
        const bool lit = loading ? walk[size_t(i)] : i < lvl;
        const double h = kBarHeights[size_t(i)] * scale;
        p.setBrush(lit ? on : off);
        // Bars stand on a common base line: at scale 2 the first is 10 high and starts 26 - 10 =
        // 16 below the origin.
        p.drawRoundedRect(QRectF(x, origin.y() + kHeight * scale - h, kBarWidth * scale, h), kBarRadius * scale,
                          kBarRadius * scale);
        x += (kBarWidth + kBarGap) * scale;
    }
    p.restore();
}

void SignalBars::setLatency(std::optional<int> latency) {
    if (m_latency == latency) return;
    m_latency = latency;
    update();
}

void SignalBars::setLoading(bool loading) {
    // Without this a repeated call with true would restart the walk.
    if (m_loading == loading) return;
    m_loading = loading;
    // The walk starts at the left each time, and is back at 0 once loading ends.
    if (loading) m_walk.start();
    else m_walk.invalidate();
    m_ticker->setWanted(loading);
    update();
}

void SignalBars::setLook(const AppTheme &scheme, double scale) {
    if (m_primary == scheme.primary && m_scale == scale) return;
    m_primary = scheme.primary;
    // Only a new scale changes the box; a new colour needs just the repaint.
    if (m_scale != scale) {
        m_scale = scale;
        setFixedSize(sizeHint());
    }
    update();
}

double SignalBars::animationValue() const {
    if (!m_loading || !m_walk.isValid()) return 0.0;
    // After 1000 ms this is 200 / 800 = 0.25, which lights the second and third bars.
    return double(m_walk.elapsed() % kPeriodMs) / kPeriodMs;
}

bool SignalBars::animating() const { return m_ticker->isTicking(); }

QSize SignalBars::sizeHint() const { return QSize(int(std::ceil(kWidth * m_scale)), int(std::ceil(kHeight * m_scale))); }

void SignalBars::paintEvent(QPaintEvent *) {
    QPainter p(this);
    paint(p, QPointF(0, 0), m_scale, m_latency, m_loading, animationValue(), m_primary);
}
