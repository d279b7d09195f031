#pragma once
// Whether the application shows an icon in the dock. macOS: the application's
// activation policy; Linux: there is no dock icon of this kind, so no effect.

#include "platform/os/admin_prompt.h"

namespace platform {

enum class ActivationPolicy { Regular, Accessory };

class Dock {
public:
    static void setActivationPolicy(AdminBackend backend, ActivationPolicy policy);
    // The policy last set (Regular at start).
    static ActivationPolicy activationPolicy();
    static void resetForTesting();
};

} // namespace platform
