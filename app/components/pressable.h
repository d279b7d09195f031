#pragma once
// A tap wrapper with press feedback: while active (enabled and with a tap callback) the
// whole rectangle reacts to clicks, shows the pointing-hand cursor and scales the child
// about its centre down to 0.965 while pressed. A control nested in the child (a button)
// takes its own clicks; every click that nothing inside takes is the wrapper's. With the
// keyboard focus, Space and Enter tap it. The child is drawn once; only the scale
// is redrawn as the press value moves. The child can be faded through the same effect
// (a widget takes one effect: a second one nested inside breaks its drawing).

#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;

// Draws its widget scaled about the centre, at an opacity.
class ScaleEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit ScaleEffect(QObject *parent = nullptr) : QGraphicsEffect(parent) {}
    void setScale(double scale);
    double scale() const { return m_scale; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }

protected:
    void draw(QPainter *painter) override;

private:
    double m_scale = 1.0;
    double m_opacity = 1.0;
};

class Pressable : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `child`.
    explicit Pressable(QWidget *child, std::function<void()> onTap = {}, bool enabled = true,
                       QWidget *parent = nullptr);

    static constexpr int kForwardMs = 80;
    static constexpr int kReverseMs = 120;
    static constexpr double kPressedShrink = 0.035;

    void setOnTap(std::function<void()> onTap);
    void setTapEnabled(bool enabled);
    bool tapEnabled() const { return m_enabled; }
    // Active: enabled and a tap callback present.
    bool isActive() const { return m_enabled && bool(m_onTap); }

    // The pointer went on to something else (a swipe took it): the press springs back
    // and its release taps nothing.
    void cancelPress();

    QWidget *child() const { return m_child; }
    // 0 at rest, 1 fully pressed.
    double pressValue() const { return m_value; }
    double currentScale() const { return 1.0 - kPressedShrink * m_value; }
    // The opacity the child is drawn at (1 unless set).
    void setChildOpacity(double opacity) { m_effect->setOpacity(opacity); }
    double childOpacity() const { return m_effect->opacity(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyConfiguration();
    void runTo(double target);
    void setValue(double v);

    QWidget *m_child;
    ScaleEffect *m_effect;
    std::function<void()> m_onTap;
    bool m_enabled;
    bool m_pressed = false;
    double m_value = 0.0;
    QPointer<QVariantAnimation> m_anim; // created on first use
};
