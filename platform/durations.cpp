/*
 * Scales durations by one process-wide factor, taken from a test override on first use and
 * replaceable later; an unparsable or non-positive value counts as 1.0.
 */
#include "platform/durations.h"

#include "platform/test_hooks.h"

#include <QString>
#include <QtGlobal>

#include <cmath>

namespace platform {

namespace {
double &factor() {
    static double f = [] {
        bool ok = false;
        const double v = testOverride("QELM_TIME_SCALE").value_or(QString()).toDouble(&ok);
        if (ok && v > 0) return v;
        return 1.0;
    }();
    return f;
}
} // namespace

double timeScale() { return factor(); }

void setTimeScaleForTesting(double f) { factor() = f > 0 ? f : 1.0; }

milliseconds scaled(milliseconds d) {
    if (factor() == 1.0) return d;
    // Rounds half up: 3 ms at 0.5 gives 2 ms.
    return milliseconds(std::llround(double(d.count()) * factor()));
}

} // namespace platform
