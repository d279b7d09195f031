#pragma once
// The running core's facts, the engine's phase and the engine's announcements, in one
// place.
//
// SingboxService is the only writer of the core's facts and the announcements; the
// connection controller, which starts and stops the core, is the only writer of the
// phase. The control API client, the traffic stream, the DNS override, the tray bridge,
// the settings pages and the home screen read them here and listen to the signals; none
// of them includes the service itself.

#include "platform/core_ports.h"
#include "platform/os/admin_prompt.h"

#include <QObject>
#include <QString>

// The core that runs, is being started, or ran last: where it listens, the secret of
// its control API, its mode and who runs it. A failed start keeps the values of the
// attempt; a connect that reuses the current ports reads them from here.
struct RunningCore {
    static constexpr int kMixedBasePort = platform::core_ports::kMixedBasePort;
    static constexpr int kControlBasePort = platform::core_ports::kControlBasePort;

    // The mixed HTTP and SOCKS inbound on 127.0.0.1; the system proxy points here.
    int mixedPort = kMixedBasePort;
    // "127.0.0.1:<port>" of the control API.
    QString controlAddress = QStringLiteral("127.0.0.1:%1").arg(kControlBasePort);
    // The control API secret, fresh at every start; a hot reload keeps it.
    QString secret;
    // Enhanced (TUN) mode.
    bool tun = false;
    // Started by the privileged helper rather than by the host.
    bool viaHelper = false;

    // The port of controlAddress: the text after its last ":" as a decimal number,
    // kControlBasePort when it does not read as one.
    int controlPort() const;
    static int controlPortOf(const QString &address);
    bool operator==(const RunningCore &) const = default;
};

// Whether a core runs: one fact for every reader.
enum class EnginePhase {
    stopped,  // no core, none being started
    starting, // a start is under way
    running,  // a core runs (also while it is reloaded or switched)
    failed,   // no core: the last start failed, or the core kept ending
};

// A core that ended while nobody had asked it to (a crash, a kill).
struct CoreExit {
    // The exit code, or the signal's number when it was ended by a signal.
    int exitCode = 0;
    bool bySignal = false;
    // The last lines of the core's error output, with secrets masked.
    QString lastLines;
    // The system proxy pointed at the core when it ended (it has been cleared since).
    bool systemProxyWasOn = false;
};

class EngineState : public QObject {
    Q_OBJECT
public:
    static EngineState &instance();

    const RunningCore &core() const { return m_core; }
    // The system proxy points at the core: the engine's last system-proxy change set
    // it (false again after a clear, and until the first set).
    bool systemProxyOn() const { return m_systemProxyOn; }
    EnginePhase phase() const { return m_phase; }
    bool coreRunning() const { return m_phase == EnginePhase::running; }
    // Enhanced mode in force: a core runs, and in enhanced mode.
    bool enhancedModeActive() const { return coreRunning() && m_core.tun; }

    // ---- written by the engine (tests stand in for it) ----
    void setCore(const RunningCore &core) { m_core = core; }
    // Records the system-proxy state; a change is announced.
    void setSystemProxyOn(bool on);
    // Records the phase (the connection controller); a change is announced.
    void setPhase(EnginePhase phase);

    // Which system backend the system-proxy and DNS steps speak to (tests pick macOS).
    static platform::AdminBackend osBackend;

    // Forgets the facts (no signal).
    void resetForTesting();

signals:
    // A connect started the core and it survived its liveness check.
    void coreStarted();
    // The core was stopped (a stop or the exit clean-up).
    void coreStopped();
    // The core was restarted on the same ports with the last node list.
    void coreRestarted();
    // The core ended on its own; the engine has stopped pointing the system proxy at it.
    void coreExitedUnexpectedly(const CoreExit &exit);
    void systemProxyChanged(bool on);
    void phaseChanged(EnginePhase phase);

private:
    EngineState() = default;
    RunningCore m_core;
    bool m_systemProxyOn = false;
    EnginePhase m_phase = EnginePhase::stopped;
};
