#pragma once
// What the benchmarks that run the application's event loop share.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace bench {

// Processes events until `done` holds or `ms` have passed; true when it held.
inline bool waitUntil(const std::function<bool()> &done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace bench
