#include "platform/durations.h"

#include <QString>
#include <QtGlobal>

#include <cmath>

namespace platform {

namespace {
double &factor() {
    static double f = [] {
#if !QELM_RELEASE_BUILD
        bool ok = false;
        const double v = qEnvironmentVariable("QELM_TIME_SCALE").toDouble(&ok);
        if (ok && v > 0) return v;
#endif
        return 1.0;
    }();
    return f;
}
} // namespace

double timeScale() { return factor(); }

void setTimeScaleForTesting(double f) { factor() = f > 0 ? f : 1.0; }

milliseconds scaled(milliseconds d) {
    if (factor() == 1.0) return d;
    return milliseconds(std::llround(double(d.count()) * factor()));
}

} // namespace platform
