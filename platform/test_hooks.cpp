/*
 * Looks up test overrides in the environment, behind a compile-time switch that makes every lookup
 * empty when it is off.
 */
#include "platform/test_hooks.h"

#include <QtGlobal>

namespace platform {

bool testHooksEnabled() {
#ifdef QELM_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

std::optional<QString> testOverride(const char *name) {
    if (!testHooksEnabled()) return std::nullopt;
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

} // namespace platform
