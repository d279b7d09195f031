#pragma once
// Writing a file whole or not at all.

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <sys/types.h>

namespace platform {

// A file that could not be written; what() names the step, the path and the system's
// reason ("FileSystemException: cannot write <path>: No space left on device").
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces `path` with `bytes`: written to a new sibling file created with `mode`,
// flushed to disk, renamed over `path` and the directory flushed, so that a reader sees
// the old file or the new one, whole, and a failure leaves the old one and no sibling
// behind. A link at `path` is replaced, not followed. `temporary` names the sibling
// (it is replaced when it exists); by default it gets a name of its own. Throws
// FileWriteError.
void writeFileAtomically(const QString &path, const QByteArray &bytes, mode_t mode, const QString &temporary = {});

// writeFileAtomically for a file that holds secrets: readable and writable by its owner
// only (0600).
void writePrivateFile(const QString &path, const QByteArray &bytes);

} // namespace platform
