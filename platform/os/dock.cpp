/*
 * Keeps the requested activation policy in one process-wide value and, in macOS builds, passes it
 * to the shared NSApplication through the Objective-C runtime, so plain C++ is enough.
 */
#include "platform/os/dock.h"

#ifdef Q_OS_MACOS
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace platform {

namespace {
ActivationPolicy &currentPolicy() {
    static ActivationPolicy p = ActivationPolicy::Regular;
    return p;
}

#ifdef Q_OS_MACOS
void applyOnMac(ActivationPolicy policy) {
    // NSApplicationActivationPolicyRegular = 0, Accessory = 1.
    using SendId = id (*)(id, SEL);
    using SendLong = void (*)(id, SEL, long);
    // objc_msgSend must be called through a pointer of the method's exact signature, or arguments
    // and result may be passed wrongly.
    id app = reinterpret_cast<SendId>(objc_msgSend)(reinterpret_cast<id>(objc_getClass("NSApplication")),
                                                   sel_registerName("sharedApplication"));
    if (!app) return;
    reinterpret_cast<SendLong>(objc_msgSend)(app, sel_registerName("setActivationPolicy:"),
                                             policy == ActivationPolicy::Regular ? 0L : 1L);
}
#endif
} // namespace

void Dock::setActivationPolicy(AdminBackend backend, ActivationPolicy policy) {
    // Stored for either backend, so activationPolicy() reports the request even where nothing is
    // applied.
    currentPolicy() = policy;
#ifdef Q_OS_MACOS
    if (backend == AdminBackend::MacOS) applyOnMac(policy);
#else
    (void)backend;
#endif
}

ActivationPolicy Dock::activationPolicy() { return currentPolicy(); }

void Dock::resetForTesting() { currentPolicy() = ActivationPolicy::Regular; }

} // namespace platform
