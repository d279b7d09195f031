#pragma once
// What the benchmarks that run the application's event loop share.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace bench {

// Processes events until `done` holds or `ms` have passed; true when it held. The loop
// sleeps between events (a 10 ms tick wakes it to look again), so the thread's CPU time
// while waiting is the application's own work, not the wait's polling.
inline bool waitUntil(const std::function<bool()> &done, int ms) {
    QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace bench
