#pragma once
// An animation whose steps are drawn at a pace of its own: `frame` comes at most once per
// `frameMs` of the animation's time, and always with its last value, however often Qt's
// animation clock ticks. A short movement that recurs all day (a notice turning every few
// seconds) costs a set number of frames. It runs forwards, once per start.

#include <QVariantAnimation>

class PacedAnimation : public QVariantAnimation {
    Q_OBJECT
public:
    explicit PacedAnimation(int frameMs, QObject *parent = nullptr);

signals:
    // A step to draw: the value at this moment of the animation.
    void frame(const QVariant &value);

protected:
    void updateCurrentValue(const QVariant &value) override;
    void updateState(QAbstractAnimation::State newState, QAbstractAnimation::State oldState) override;

private:
    int m_frameMs;
    // The animation's time of the last frame.
    int m_lastFrame = 0;
};
