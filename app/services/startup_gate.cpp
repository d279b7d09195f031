/*
 * Keeps one process-wide optional deferred, where empty means open; each waiter copies it before
 * suspending, so release can resolve and drop the stored one.
 */
#include "services/startup_gate.h"

#include "platform/async.h"

#include <optional>

namespace startup_gate {

namespace {
std::optional<platform::Deferred<void>> &gate() {
    static std::optional<platform::Deferred<void>> g;
    return g;
}
} // namespace

void hold() {
    if (!gate()) gate() = platform::Deferred<void>();
}

void release() {
    if (!gate()) return;
    gate()->resolve();
    gate().reset();
}

QCoro::Task<void> passed() {
    if (!gate()) co_return;
    platform::Deferred<void> open = *gate();
    co_await open;
}

} // namespace startup_gate
