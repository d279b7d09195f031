/*
 * Keeps one process-wide record that the engine writes and others read or listen to. The setters
 * here store the new value before they signal, so a listener that reads back sees it, and an
 * unchanged value sends nothing.
 */
#include "services/singbox/engine_state.h"

platform::AdminBackend EngineState::osBackend = platform::AdminPrompt::currentBackend();

int RunningCore::controlPortOf(const QString &address) {
    const QString tail = address.mid(address.lastIndexOf(QLatin1Char(':')) + 1);
    bool ok = false;
    const int port = tail.toInt(&ok, 10);
    return ok ? port : kControlBasePort;
}

int RunningCore::controlPort() const { return controlPortOf(controlAddress); }

EngineState &EngineState::instance() {
    // Lives for the whole process, like the engine's other state.
    static EngineState *state = new EngineState;
    return *state;
}

void EngineState::setSystemProxyOn(bool on) {
    if (m_systemProxyOn == on) return;
    m_systemProxyOn = on;
    emit systemProxyChanged(on);
}

void EngineState::setPhase(EnginePhase phase) {
    if (m_phase == phase) return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void EngineState::resetForTesting() {
    m_core = RunningCore{};
    m_systemProxyOn = false;
    m_phase = EnginePhase::stopped;
    // A test's choice of backend would otherwise outlive it, the member being static.
    osBackend = platform::AdminPrompt::currentBackend();
}
