#pragma once
// The helper log: "[2025-03-01T08:05:09Z] message" lines on standard error and appended
// to the log file when that file exists (the service manager creates it). Control
// characters of a message are written as escapes, so every message is one line.

#include <string>

namespace rw {

void log(const std::string &message);
// Gives the log file at `path` mode 0600 (root only: the core's lines in it can quote
// the configuration), making it empty when it is missing and `createMissing` holds.
void restrictLogFile(const std::string &path, bool createMissing);
// The line as written, newline included (for tests of the format).
std::string logLine(const std::string &message);

} // namespace rw
