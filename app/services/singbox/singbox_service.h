#pragma once
// The proxy engine's service: the core's start, stop, exit clean-up and the system
// proxy. Process-wide state lives in static members.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class SingboxService {
public:
    // Switches the system proxy off on every network service; may fail.
    static QCoro::Task<void> clearSystemProxy();
    // Stops the traffic monitor, restores the system DNS, stops any core run by the
    // privileged helper or the host, and ends stray cores (root-owned ones only with
    // sweepElevatedOrphans, through an administrator prompt).
    static QCoro::Task<void> stop(bool sweepElevatedOrphans = false);
    // Logs and removes the timing report of the previous exit.
    static QCoro::Task<void> logLastExitReport();
    // Whether a core runs.
    static QCoro::Task<bool> isRunning();
    // The exit clean-up: system proxy reset, DNS restore and core stop.
    static QCoro::Task<void> shutdownForExit();

    // Called after restartCore restarted the core; set by the home screen.
    static std::function<void()> onCoreRestarted;

    static void resetForTesting();
};
