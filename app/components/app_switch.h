#pragma once
// An on/off switch: a 44 by 26 track with a round knob, the track in the primary colour
// when on; a small ring in the knob while the change it started runs. Taps reach the
// callback only while enabled, from a click or from Space or Enter on the focused switch.
// While shown, the knob slides to a new state in 220 ms.

#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

class AppSwitch : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 220;

    explicit AppSwitch(std::function<void()> onTap, QWidget *parent = nullptr);
    void set(bool on, bool enabled, bool busy = false);
    bool isOn() const { return m_on; }
    bool tapEnabled() const { return m_enabled; }
    // The knob's place: 0 at the off end, 1 at the on end.
    double knobPosition() const { return m_knob; }
    // A tap as a click gives it.
    void tap();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onTap;
    bool m_on = false;
    bool m_enabled = false;
    bool m_busy = false;
    double m_knob = 0.0;
    QPointer<QVariantAnimation> m_anim;
};
