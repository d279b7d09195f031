#pragma once
// The shape of the configuration the client's builder writes, as an allow-list: the only
// documents the daemon hands to the root core.
//
// The core reads member names without regard to letter case (a name it does not know
// exactly falls back to one that matches case-folded) and takes a single value where it
// expects a list, so a check that looks for bad members by name misses their other
// spellings. Here every member of every object must be one the builder writes, spelled
// exactly as it writes it, once; every value must be of the kind the builder writes
// (lists only as lists); inbounds, outbounds, DNS servers and transports only of the
// builder's types, each with the members of its type; the local listener only on
// loopback or on every address (sharing on the LAN), the control API only on loopback,
// each only at a port of the range the client picks it from (platform/core_ports.h).
// The only members that name files are the cache file and the local rule sets, which
// the daemon points into its own directory (core_config).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace rw {

using ConfigJson = nlohmann::ordered_json;

// The text parsed as one JSON object whose objects hold no member name twice (at any
// depth, nested no deeper than the JSON cap); otherwise the refusal text.
std::optional<std::string> parseConfigText(std::string_view text, ConfigJson &out);

// Nothing when `doc` has the builder's shape; otherwise the refusal text, which names
// the first member or value outside it: "config refused: unexpected <where>".
std::optional<std::string> checkConfigShape(const ConfigJson &doc);

} // namespace rw
