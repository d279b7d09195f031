#pragma once
// Environment overrides that tests use to point the application at their own
// configuration, certificates, credential store, assets and system root.
// They count only in builds configured with QELM_TEST_HOOKS; a build a user runs
// ignores them.

#include <QString>

#include <optional>

namespace platform {

// Whether this build honours the overrides.
bool testHooksEnabled();
// The value of the environment variable `name` when this build honours the overrides
// and the variable is set and not empty; nullopt otherwise.
std::optional<QString> testOverride(const char *name);

} // namespace platform
