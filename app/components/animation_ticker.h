#pragma once
// The frame clock of a drawn component's animation. It ticks only while the animation
// is wanted and the component is on screen (shown, with its window not minimised): a
// hidden or minimised window runs no timer at all, and showing it again resumes the
// ticks by itself.

#include <QBasicTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class AnimationTicker : public QObject {
    Q_OBJECT
public:
    // Calls `onTick` every `intervalMs` while ticking; `widget` is the component drawn.
    AnimationTicker(QWidget *widget, int intervalMs, std::function<void()> onTick);

    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // The timer runs.
    bool isTicking() const { return m_timer.isActive(); }

    // Shown, and its window not minimised.
    static bool onScreen(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void watchWindow();
    void reconsider();

    QWidget *m_widget;
    QPointer<QWidget> m_window;
    int m_interval;
    std::function<void()> m_onTick;
    bool m_wanted = false;
    QBasicTimer m_timer;
};
