#pragma once
// What the benchmarks that run the application's event loop share.

#include "platform/clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>

#include <cmath>
#include <functional>

namespace bench {

// The application's time running `factor` times as fast as the system's while it lives
// (0.02: a 5 s limit passes in 100 ms), so a benchmark runs the real sequences with
// short waits.
class ScaledTime : public platform::TimeDriver {
public:
    explicit ScaledTime(double factor) : m_factor(factor), m_start(platform::now()) {
        m_real.start();
        m_tick.setSingleShot(true);
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            while (fireNext(now())) {
            }
            schedule();
        });
        install();
    }
    ~ScaledTime() override { uninstall(); }
    std::chrono::milliseconds now() const override {
        return m_start + std::chrono::milliseconds(std::llround(double(m_real.elapsed()) / m_factor));
    }

protected:
    void timersChanged() override { schedule(); }

private:
    void schedule() {
        const std::vector<Pending> left = waiting();
        if (left.empty()) m_tick.stop();
        else m_tick.start(int(std::max<long long>(0, std::llround(double(left.front().left.count()) * m_factor))));
    }

    double m_factor;
    std::chrono::milliseconds m_start;
    QElapsedTimer m_real;
    QTimer m_tick;
};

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

// The environment of one run of the client in a fresh home: settings, data, cache and
// runtime folder of its own (the runtime folder holds the one-instance lock, so a client
// that another benchmark left running elsewhere on the machine does not take the run's
// start as a second launch), and no session bus (the keyring is unreachable and answers
// at once).
inline QProcessEnvironment freshHomeEnvironment(const QString &home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *dir : {"config", "data", "cache"}) QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    return env;
}

} // namespace bench
