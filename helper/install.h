#pragma once
// The commands "install" and "uninstall": the installed copies, the meta file and the
// service job.

#include <optional>
#include <string>

#include <sys/types.h>

namespace rw {

// Exit status 0 or 1. `uid` is the user the application runs as (recorded in the meta
// file for the daemon's peer check); none when unknown. `supportDir` is that user's
// support directory, from where the daemon takes configurations (none when empty).
int install(const std::string &id, const std::string &coreSrc, const std::string &guiPath, std::optional<uid_t> uid,
            const std::string &supportDir);
int uninstall(const std::string &id);

} // namespace rw
