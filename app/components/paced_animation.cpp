#include "components/paced_animation.h"

PacedAnimation::PacedAnimation(int frameMs, QObject *parent) : QVariantAnimation(parent), m_frameMs(frameMs) {}

void PacedAnimation::updateState(QAbstractAnimation::State newState, QAbstractAnimation::State oldState) {
    QVariantAnimation::updateState(newState, oldState);
    // A start counts from its first value, which is what is drawn already (the time of
    // the run before may still stand here: it is set back after this call).
    if (newState == Running && oldState == Stopped) m_lastFrame = 0;
}

void PacedAnimation::updateCurrentValue(const QVariant &value) {
    if (state() != Running) return;
    const int now = currentTime();
    const bool last = now >= duration();
    if (!last && now - m_lastFrame < m_frameMs) return;
    m_lastFrame = now;
    emit frame(value);
}
