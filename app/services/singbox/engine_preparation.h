#pragma once
// The engine's start-up preparation (the stray-core sweep and the first import of the
// core) runs beside the first screen instead of before it. A connect waits for it here
// so that no core starts while the sweep may still end strays or the import still
// writes the binary.

#include "platform/async.h"

#include <qcoro/qcorotask.h>

class EnginePreparation {
public:
    // Records the preparation under way; a later begin replaces an earlier one.
    static void begin(platform::Deferred<void> run);
    // Returns once the recorded preparation has ended (at once when none was recorded
    // or it has ended). Its failure is not passed on: the connect reports its own.
    static QCoro::Task<void> ready();
};
