#pragma once
// Files that the registered user hands the daemon by path. The daemon runs as root, so a
// path is taken only when it lies below the user's support directory, names a regular
// file that the user owns, and is reached without following a link; the file is read
// once, through the descriptor that was checked, up to a size cap. A refusal says
// nothing about why, so that a caller learns nothing about files it cannot read itself.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace rw {

// An absolute path without empty, "." or ".." components, without a trailing slash and
// without NUL bytes.
bool isCleanAbsolutePath(const std::string &path);

// Where the registered user's files may be taken from.
struct UserArea {
    std::string directory;  // clean absolute path of the support directory
    uid_t owner = 0;        // the registered user
};

enum class UserFileStatus { Read, Refused, TooLarge };

struct UserFile {
    UserFileStatus status = UserFileStatus::Refused;
    std::string bytes;
};

// Reads `path` when it is a file of `area` (see above). TooLarge is reported only for a
// file that passed every other check: it is the user's own.
UserFile readUserFile(const std::string &path, const UserArea &area, size_t maxBytes);

// The directory part of a path ("/a/b" for "/a/b/c").
std::string parentDirectory(const std::string &path);

} // namespace rw
