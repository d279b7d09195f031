#pragma once
// The home screen's background: three soft colour blobs over the page colour that fade
// out towards the bottom. Connected, the blobs lean towards green; `active` lets them
// drift slowly. Changes of mood fade over 1100 ms. Its frame timer runs only while
// something moves and the component is on screen, so a hidden or minimised window costs
// nothing. Standing still, it is drawn once and copied at every repaint (of the part
// under a sliding notice, a turning spinner), not filled with its gradients anew.

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QSizeF>
#include <QWidget>

class AnimationTicker;
class QPainter;
struct AppTheme;

// One drawing of the background.
struct AuroraPainter {
    double drift = 0.0; // 0 to 1: the position in the drift's period
    double mood = 0.0;  // 0 idle, 0.5 busy, 1 connected
    bool dark = false;
    QColor background;
    QColor primary;
    bool connected = false;

    // The green of the connected state.
    static QColor green() { return QColor(0xFF0EB57A); }

    void paint(QPainter &p, const QSizeF &size) const;
    // Any of the values differs from `previous`.
    bool shouldRepaint(const AuroraPainter &previous) const;
};

class AuroraBackground : public QWidget {
    Q_OBJECT
public:
    explicit AuroraBackground(bool connected = false, bool active = false, QWidget *parent = nullptr);

    static constexpr int kDriftPeriodMs = 28000;
    static constexpr int kMoodMs = 1100;

    // A rebuild with new values: a change of either fades the mood to its new target;
    // then the drift starts or stops (where it is) with `active`.
    void setValues(bool connected, bool active);
    void setLook(const AppTheme &scheme, bool dark);

    bool connected() const { return m_connected; }
    bool active() const { return m_active; }
    // 1 when connected, else 0.5 when active, else 0.
    double moodTarget() const;
    // The mood as drawn (through the ease-in-out curve) and the drift's position.
    double mood() const;
    double drift() const;
    bool drifting() const { return m_drifting; }
    bool moodMoving() const;
    // Its frame timer runs.
    bool animating() const;
    // What the next paint draws.
    AuroraPainter painter() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double moodControl() const;
    void tick();
    void updateTicker();

    bool m_connected;
    bool m_active;
    bool m_dark = false;
    QColor m_background;
    QColor m_primary;
    // The mood controller moves linearly from `m_moodFrom` to `m_moodTo`.
    double m_moodFrom = 0.0;
    double m_moodTo = 0.0;
    QElapsedTimer m_moodClock;
    // The drift: where it stood when it last stopped, and its clock while running.
    bool m_drifting = false;
    double m_driftBase = 0.0;
    QElapsedTimer m_driftClock;
    AuroraPainter m_last;
    bool m_painted = false;
    // The still background as last drawn, and what it was drawn with.
    QImage m_still;
    AuroraPainter m_stillOf;
    AnimationTicker *m_ticker;
};
