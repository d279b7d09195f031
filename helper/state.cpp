#include "state.h"

#include "test_hooks.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace rw {

std::string gBundleId;
std::string gGuiPath;
std::optional<uid_t> gGuiUid;
CoreSlot gCoreProcess;
std::mutex gCoreMutex;

double timeScale() {
    static const double factor = [] {
        if (const auto v = testOverride("QELM_HELPER_TIME_SCALE")) {
            char *end = nullptr;
            const double f = std::strtod(v->c_str(), &end);
            if (end != v->c_str() && f > 0 && std::isfinite(f)) return f;
        }
        return 1.0;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
    const double f = timeScale();
    if (f == 1.0) return d;
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(double(d.count()) * f)));
}

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

} // namespace rw
