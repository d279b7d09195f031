/*
 * Holds the helper's shared values and shortens or stretches its waits: scaled applies the factor
 * that timeScale reads once, while sleepFor does not scale by itself, so callers pass it a scaled
 * duration.
 */
#include "state.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace rw {

std::string gBundleId;
std::string gGuiPath;
std::optional<uid_t> gGuiUid;
std::string gSupportDir;
CoreSlot gCoreProcess;
std::mutex gCoreMutex;

double timeScale() {
    static const double factor = [] {
#if QELM_TEST_HOOKS
        if (const char *v = std::getenv("QELM_HELPER_TIME_SCALE")) {
            char *end = nullptr;
            const double f = std::strtod(v, &end);
            if (end != v && f > 0 && std::isfinite(f)) return f;
        }
#endif
        return 1.0;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
    const double f = timeScale();
    if (f == 1.0) return d;
    // Rounded, but at least 1 ms: 100 ms at factor 0.001 becomes 1, so a polling loop still
    // sleeps.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(double(d.count()) * f)));
}

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

} // namespace rw
