#pragma once
// A stepped clock for the application's time (platform/clock.h). While one lives, every
// timer the program starts (a wait, a time limit, a poll, a toast's time) waits until the
// test moves the clock, and the program's "now" moves only with it: a test stands at any
// moment of a window and checks it exactly, however fast or slow the machine runs.
//
// What a timer sets going outside the program (a request, a process) is not waited for
// by advance(): a test waits for that itself before it moves the clock again, or lets
// runUntil() move the clock only while nothing outside is under way. Timers started
// before the clock, and those still waiting at its end, run on the system's clock.

#include "support/test_env.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>

class SteppedClock : public platform::TimeDriver {
public:
    using Kind = platform::Timer::Kind;

    SteppedClock() { install(); }
    ~SteppedClock() override { uninstall(); }

    // Moves the clock on by `d`. Each timer due by then runs in turn at its own time,
    // after what the ones before it set going in the program has run: a wait that one of
    // them starts and that ends within `d` runs as well.
    void advance(std::chrono::milliseconds d) {
        const std::chrono::milliseconds until = now() + d;
        settle();
        while (fireNext(until)) settle();
        setNow(until);
        settle();
    }
    // Waits until the program waits on a timer of `kind` that ends `d` from now, then
    // moves the clock over it.
    void pass(std::chrono::milliseconds d, Kind kind = Kind::wait) {
        waitUntil([&] { return isWaiting(d, kind); });
        advance(d);
    }
    // Whether a timer of `kind` ends `d` from now.
    bool isWaiting(std::chrono::milliseconds d, Kind kind = Kind::wait) const {
        for (const Pending &p : waiting())
            if (p.left == d && p.kind == kind) return true;
        return false;
    }
    // Whether a time limit on outside work is running: a request, a program's run or an
    // answer is under way.
    bool outsideWorkUnderWay() const {
        for (const Pending &p : waiting())
            if (p.kind == Kind::limit) return true;
        return false;
    }

    // Runs the program until `done` holds, moving the clock to each of its waits in turn
    // as if what it does outside took no time: the clock moves only while no time limit
    // runs (no request or program run is under way) and `settled` holds (what else the
    // test knows to be under way outside has ended; a core has set itself up, say).
    void runUntil(const std::function<bool()> &done, const std::function<bool()> &settled = {}) {
        for (;;) {
            settle();
            if (done()) return;
            const std::vector<Pending> left = waiting();
            if (!left.empty() && !outsideWorkUnderWay() && (!settled || settled())) {
                advance(left.front().left);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
    }
    // Runs `task` to its end as runUntil() does and gives its result; its failure is
    // thrown here.
    template<typename T>
    T run(QCoro::Task<T> task, const std::function<bool()> &settled = {}) {
        Running<T> running(std::move(task));
        runUntil([&running] { return running.over(); }, settled);
        return running.result();
    }

    // Runs `task` to its end as if nothing outside the program ever answered: every
    // timer it waits on, its time limits too, passes as it comes.
    template<typename T>
    T runPastLimits(QCoro::Task<T> task) {
        Running<T> running(std::move(task));
        for (;;) {
            settle();
            if (running.over()) break;
            const std::vector<Pending> left = waiting();
            if (!left.empty()) {
                advance(left.front().left);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(1);
        }
        return running.result();
    }

    // Runs the events already posted and those they post in turn (each coroutine that a
    // fired timer resumes goes on from the event loop): until a round of the event loop
    // has nothing to do but its own marker.
    static void settle() {
        struct Counter : QObject {
            int events = 0;
            bool eventFilter(QObject *, QEvent *) override {
                ++events;
                return false;
            }
        } counter;
        QCoreApplication::instance()->installEventFilter(&counter);
        for (int round = 0; round < 1000; ++round) {
            bool reached = false;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
            counter.events = 0;
            while (!reached) QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (counter.events <= 1) break;
        }
        QCoreApplication::instance()->removeEventFilter(&counter);
    }
};
