/*
 * Keeps one process-wide handle to the start-up run and lets callers wait for its end, whether it
 * succeeds or fails.
 */
#include "services/singbox/engine_preparation.h"

#include <optional>

namespace {
std::optional<platform::Deferred<void>> &current() {
    static std::optional<platform::Deferred<void>> run;
    return run;
}
} // namespace

void EnginePreparation::begin(platform::Deferred<void> run) { current() = std::move(run); }

QCoro::Task<void> EnginePreparation::ready() {
    if (!current() || current()->isSettled()) co_return;
    // A copy, because begin may replace the recorded run during the wait.
    const platform::Deferred<void> run = *current();
    try {
        co_await run;
    } catch (...) {
    }
}
