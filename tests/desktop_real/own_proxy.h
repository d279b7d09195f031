#pragma once
// The application's side of the system-proxy tests: pointing the desktop's settings at
// its local proxy and clearing them again, as the engine does.

#include "session_support.h"

#include "platform/os/system_proxy.h"

namespace own_proxy {

inline platform::OwnProxyAddress address() {
    platform::OwnProxyAddress a;
    a.firstPort = 7890;
    a.lastPort = 7890;
    return a;
}

inline void apply() {
    runTask(platform::SystemProxy::apply(platform::AdminBackend::Linux, QStringLiteral("127.0.0.1"), 7890, address()));
}

inline void release() { runTask(platform::SystemProxy::release(platform::AdminBackend::Linux, address())); }

} // namespace own_proxy
