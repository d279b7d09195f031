#pragma once
// What the benchmarks that run the application's event loop share.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcessEnvironment>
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

// The environment of one run of the client in a fresh home: settings, data and cache of
// its own, and no session bus (the keyring is unreachable and answers at once).
inline QProcessEnvironment freshHomeEnvironment(const QString &home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *dir : {"config", "data", "cache"}) QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    return env;
}

} // namespace bench
