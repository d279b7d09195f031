#pragma once
// Tests that stand in for the engine: its record of the running core.

#include "services/singbox/engine_state.h"

#include <functional>

// Changes the engine's record of the running core as a start would.
inline void editRunningCore(const std::function<void(RunningCore &)> &change) {
    RunningCore core = EngineState::instance().core();
    change(core);
    EngineState::instance().setCore(core);
}

inline const RunningCore &runningCore() { return EngineState::instance().core(); }
