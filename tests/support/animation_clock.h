#pragma once
// A stepped clock for Qt's animations. While one is alive, every QVariantAnimation and
// QPropertyAnimation of the program moves only when the test moves the clock, so a test
// can stand at any moment of an animation and see its durations and end states without
// waiting real time.
//
// The clock runs from its making to its end: Qt's own stops and restarts of its driver
// (when the last animation ends, when a new one begins) do not reach it, so no real time
// slips into an animation's steps between them.

#include <QAbstractAnimation>
#include <QCoreApplication>

class SteppedAnimationClock : public QAnimationDriver {
public:
    SteppedAnimationClock() {
        install();
        QAnimationDriver::start();
        // Qt's animation time takes the clock's as it stands.
        QAnimationDriver::advance();
    }
    // Qt's own driver takes over the animations still running.
    ~SteppedAnimationClock() override {
        uninstall();
        QAnimationDriver::stop();
    }

    // Moves the clock on by `ms` and every running animation with it. Animations started
    // since the last step join first (Qt registers them from the event loop, in two turns).
    void advance(qint64 ms) {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        m_now += ms;
        QAnimationDriver::advance();
    }
    qint64 elapsed() const override { return m_now; }

protected:
    void start() override {}
    void stop() override {}

private:
    qint64 m_now = 0;
};
