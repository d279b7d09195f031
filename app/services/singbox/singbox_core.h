#pragma once
// How the sing-box core is run: command words, environment, signals, rule-set files
// and the names in its configuration that other code relies on. Plain C++ so the
// host, App and the privileged helper all take them from here.

#include <csignal>
#include <cstddef>

namespace singbox_core {

// Command lines: <core> run -c <file>, <core> check -c <file>, <core> version.
inline constexpr char kCmdRun[] = "run";
inline constexpr char kCmdCheck[] = "check";
inline constexpr char kCmdVersion[] = "version";
inline constexpr char kFlagConfig[] = "-c";

// Both launchers set this variable so the core accepts the "block" outbound. The check
// run of App passes the application's own environment instead.
inline constexpr char kEnvDeprecatedSpecialOutbounds[] = "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS";
inline constexpr char kEnvDeprecatedSpecialOutboundsValue[] = "true";

// Signals: re-read the configuration in place; end the core run by the host; end the
// core run by the helper; end it at once.
inline constexpr int kSignalReload = SIGHUP;
inline constexpr int kSignalStopHost = SIGTERM;
inline constexpr int kSignalStopHelper = SIGINT;
inline constexpr int kSignalKill = SIGKILL;

// Local rule-set files in the core's binary format, which begins with kRuleSetMagic.
inline constexpr char kRuleSetGeoip[] = "geoip-cn.srs";
inline constexpr char kRuleSetGeosite[] = "geosite-cn.srs";
inline constexpr char kRuleSetMagic[] = "SRS";
inline constexpr std::size_t kRuleSetMagicSize = 3;

// Inbound tags: the mixed HTTP and SOCKS proxy, and the TUN interface of enhanced mode.
inline constexpr char kInboundMixed[] = "mixed-in";
inline constexpr char kInboundTun[] = "tun-in";

// Configuration names the system depends on beyond the builder itself.
inline constexpr char kOutboundTypeBlock[] = "block";
inline constexpr char kDnsServerTypeGroup[] = "group";
// "experimental": {"cache_file": {"path": ...}, "clash_api": {"external_controller": ...,
// "secret": ...}}. The control API gets a random secret at every start.
inline constexpr char kExperimental[] = "experimental";
inline constexpr char kCacheFile[] = "cache_file";
inline constexpr char kCacheFilePath[] = "path";
inline constexpr char kClashApi[] = "clash_api";
inline constexpr char kExternalController[] = "external_controller";
inline constexpr char kClashApiSecret[] = "secret";

} // namespace singbox_core
