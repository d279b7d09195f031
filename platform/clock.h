#pragma once
// The application's time: "now" on a monotonic clock, and the timers of its waits, time
// limits, polls and windows (platform/durations.h). The application takes both from the
// system: the steady clock and Qt's precise timers. A test installs a TimeDriver of its
// own, which holds every timer started while it is installed until the test moves its
// time on, so what a test checks of a wait or a window does not hang on the machine's
// speed.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace platform {

using std::chrono::milliseconds;

class TimeDriver;

// Milliseconds on the application's monotonic clock, from an arbitrary start.
milliseconds now();

// A timer on the application's clock, single-shot unless made repeating. start()
// counts from now, also when the timer runs already; a timer of no time runs from the
// event loop's next turn, also under a driver. The callback runs from the event loop
// and may delete the timer.
class Timer {
public:
    // What the timer stands for: a wait of the program's own, or a time limit on work
    // outside it (a request, a program's run, an answer), which a test's clock leaves
    // alone while it lets the program's own waits pass.
    enum class Kind { wait, limit };

    explicit Timer(std::function<void()> onTimeout = {}, Kind kind = Kind::wait);
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void setCallback(std::function<void()> onTimeout) { m_onTimeout = std::move(onTimeout); }
    void setRepeating(bool on) { m_repeating = on; }
    void setInterval(milliseconds interval) { m_interval = interval; }
    milliseconds interval() const { return m_interval; }
    void start();
    void start(milliseconds interval);
    void stop();
    bool isActive() const { return m_active; }
    Kind kind() const { return m_kind; }

private:
    friend class TimeDriver;
    void fire();
    void startOnSystem(milliseconds in);

    std::function<void()> m_onTimeout;
    Kind m_kind;
    milliseconds m_interval{0};
    bool m_repeating = false;
    bool m_active = false;
    std::unique_ptr<QTimer> m_system;
    // The driver the timer waits on, when it was started under one.
    TimeDriver *m_driver = nullptr;
};

// Runs `fn` once, `d` from now on the application's clock, unless `context` is gone by
// then.
void singleShot(milliseconds d, QObject *context, std::function<void()> fn);

// A clock that a test (or a benchmark) drives itself. While one is installed, now()
// reads it and every timer started waits on it; when it is uninstalled, the timers still
// waiting go on the system's clock with the time they had left, and now() does not run
// backwards. By itself it stands still until fireNext() or setNow() moves it.
class TimeDriver {
public:
    TimeDriver(const TimeDriver &) = delete;
    TimeDriver &operator=(const TimeDriver &) = delete;

    virtual milliseconds now() const { return m_now; }
    struct Pending {
        milliseconds left;
        Timer::Kind kind;
    };
    // The timers waiting on this clock, in the order they are due.
    std::vector<Pending> waiting() const;

protected:
    TimeDriver() = default;
    virtual ~TimeDriver();
    // Starts at the system's now.
    void install();
    void uninstall();
    // Runs the first timer due by `limit`, the clock set to its due time first (a
    // repeating timer starts again from there); false when none is due by then.
    bool fireNext(milliseconds limit);
    // Sets the clock; it never goes back.
    void setNow(milliseconds t);
    // A timer was started or stopped on this clock.
    virtual void timersChanged() {}

private:
    friend class Timer;
    struct Waiting {
        milliseconds due;
        std::uint64_t order;
        Timer *timer;
    };
    void arm(Timer *timer, milliseconds due);
    void disarm(Timer *timer);

    std::vector<Waiting> m_waiting;
    milliseconds m_now{0};
    std::uint64_t m_order = 0;
    bool m_installed = false;
};

} // namespace platform
