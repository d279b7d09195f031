#pragma once
// The latency of a node as five bars (the node card and every row of the node list):
// the more bars lit, the faster the node; while a test runs a pair of lit bars walks
// from left to right instead.

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <optional>

class AnimationTicker;
struct AppTheme;

class SignalBars : public QWidget {
    Q_OBJECT
public:
    explicit SignalBars(QWidget *parent = nullptr);

    static constexpr int kBars = 5;
    // The box of the indicator at scale 1, and the walk's period.
    static constexpr double kWidth = 21;
    static constexpr double kHeight = 13;
    static constexpr int kPeriodMs = 800;

    // Lit bars for a delay: none unknown, 5 below 200 ms, 4 below 500, 3 below 1000,
    // 2 below 1500, 1 from 1500 ms on.
    static int level(std::optional<int> latency);
    // Green for 4 and 5, orange for 2 and 3, a light red for 1, grey for none.
    static QColor levelColor(int level);
    // The bars lit while loading at the walk's value `t` (0 to 1): k = floor(5t) mod 5
    // and the one after it.
    static std::array<bool, kBars> loadingLit(double t);
    // Draws the indicator with its top left corner at `origin`.
    static void paint(QPainter &p, QPointF origin, double scale, std::optional<int> latency, bool loading, double t,
                      const QColor &primary);

    void setLatency(std::optional<int> latency);
    void setLoading(bool loading);
    // The theme's primary colour lights the walk; the scale sizes the box.
    void setLook(const AppTheme &scheme, double scale);

    std::optional<int> latency() const { return m_latency; }
    bool loading() const { return m_loading; }
    // The walk's value: 0 while not loading.
    double animationValue() const;
    // Its frame timer runs (only while loading and on screen).
    bool animating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<int> m_latency;
    bool m_loading = false;
    QColor m_primary;
    double m_scale = 1.0;
    QElapsedTimer m_walk;
    AnimationTicker *m_ticker;
};
