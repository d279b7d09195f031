#pragma once
// The loopback ports the core listens on: the local mixed proxy is the first free port of
// kPortTries from kMixedBasePort, the control API the first free one from
// kControlBasePort. The engine chooses them, and the privileged helper starts a core
// that listens on no other (no listener of the root core below 1024).
//
// Plain C++ (no Qt), header only: App and the helper share it.

namespace platform::core_ports {

inline constexpr int kMixedBasePort = 12450;
inline constexpr int kControlBasePort = 12440;
inline constexpr int kPortTries = 20;

constexpr bool inRange(long long port, int base) { return port >= base && port < base + kPortTries; }
constexpr bool isMixedPort(long long port) { return inRange(port, kMixedBasePort); }
constexpr bool isControlPort(long long port) { return inRange(port, kControlBasePort); }

} // namespace platform::core_ports
