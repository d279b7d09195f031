#pragma once
// The configuration the root core runs with. The user's file is read through
// readUserFile and taken only in the shape the client's builder writes (config_shape);
// its file members (the cache file, the local rule sets) are pointed into the helper's
// own directory, and the result is written there: the core never reads the user's
// file, on a start or a reload.

#include "user_file.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rw {

inline constexpr size_t kMaxConfigBytes = 8 * 1024 * 1024;
inline constexpr size_t kMaxRuleSetBytes = 32 * 1024 * 1024;
// All rule-set copies of one configuration together.
inline constexpr size_t kMaxRuleSetTotalBytes = 2 * kMaxRuleSetBytes;

// The files of the core's directory: the local rule sets ("rule-set-<n>-<name>", one
// per distinct file), then "config.json".
struct CoreConfig {
    std::vector<std::pair<std::string, std::string>> files;  // name in the directory, bytes
    // The configuration's passwords, uuids and secrets, masked in what the core writes.
    std::vector<std::string> secrets;
};

// Reads the user's configuration at `path` and the local rule sets it names. On refusal
// the error text for the client; every refused path of a kind gets the same text.
std::variant<CoreConfig, std::string> prepareCoreConfig(const std::string &path, const UserArea &area,
                                                        const std::string &workDir);

// Writes the prepared files into `workDir`, a directory only root may enter (made when
// missing), and removes the rule-set copies of earlier starts that these files do not
// include. Nothing, or the error text.
std::optional<std::string> writeCoreConfig(const CoreConfig &config, const std::string &workDir);

// Removes every rule-set copy from `workDir` (the core they were made for has stopped).
void removeRuleSetCopies(const std::string &workDir);

std::string coreConfigPath(const std::string &workDir);

} // namespace rw
