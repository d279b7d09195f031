#pragma once
// Environment overrides that tests use to move the helper's system paths under a
// folder of their own and to scale its waits. Only builds configured with
// QELM_TEST_HOOKS honour them; an installed helper ignores them.

#include <optional>
#include <string>

namespace rw {

// The value of the environment variable `name` in a build with test hooks, when it is
// set and not empty; nullopt otherwise.
std::optional<std::string> testOverride(const char *name);

} // namespace rw
