/*
 * Looks up an environment variable in builds with the hook macro; empty counts as unset.
 */
#include "test_hooks.h"

#include <cstdlib>

namespace rw {

std::optional<std::string> testOverride(const char *name) {
#ifdef ROOTWARDEN_TEST_HOOKS
    const char *value = std::getenv(name);
    if (value && *value) return std::string(value);
#else
    (void)name;
#endif
    return std::nullopt;
}

} // namespace rw
