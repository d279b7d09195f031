#pragma once
// Reading and checking a configuration document the way the real core does before it
// starts: decoding (known members per object and type, value kinds, ports, unique tags)
// and then building the services (references between tags, REALITY with uTLS, the
// legacy "block" outbound only with ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true).
// Shared by the check and run modes. A top-level member "fake_core" is left alone: it
// carries a test's scripted behaviour for the fake and is never part of a real document.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace fakecore {

struct LoadedConfig {
    nlohmann::json document;   // valid when error is empty
    std::string text;          // the file's text
    std::string error;         // the core-style error line ("FATAL[0000] ..."), or empty
};

// Reads, decodes and checks the configuration at `path`.
LoadedConfig loadConfig(const std::string &path);

// The error line for a decoded document, or empty when the core would accept it.
// `path` only appears in the message.
std::string checkDocument(const nlohmann::json &document, const std::string &path);

} // namespace fakecore
