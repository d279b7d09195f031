#pragma once
// Work of the start that can wait (the sealing of the route cache, and with it the first
// use of OpenSSL's random source) waits until the first screen's first frame is on
// screen, so that it never competes with that frame. Only the application's own start
// holds the gate: elsewhere (tests, tools) it is open.

#include <qcoro/qcorotask.h>

namespace startup_gate {

// The start has begun: work that passes the gate waits from now on.
void hold();
// The first frame is on screen, or none will come (a hidden window, the exit).
void release();
// Completes once the gate is open (at once when it is not held).
QCoro::Task<void> passed();

} // namespace startup_gate
