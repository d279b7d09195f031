#pragma once
// Child processes and root-owned files.

#include <sys/types.h>

#include <string>
#include <vector>

namespace rw {

// Runs a program with exactly these arguments and the inherited environment, output
// discarded; returns its wait status, or -1 when it cannot be started. A path without
// a slash is looked up on PATH.
int runCommand(const std::string &path, const std::vector<std::string> &arguments);
// The same, with standard output collected into `output`.
int runCommandCapture(const std::string &path, const std::vector<std::string> &arguments, std::string &output);

// Copies `from` to `to` (through a sibling renamed into place), owner 0:0 and `mode`.
// Messages on standard error; false on failure.
bool installFile(const std::string &from, const std::string &to, mode_t mode);
// Writes `bytes` to `path` (replacing it), owner 0:0 and `mode`. On failure writes
// "install <path> failed: <reason>" to standard error and returns false.
bool writeRootFile(const std::string &path, const std::string &bytes, mode_t mode);
// The same without a message: 0, or the error number. Without `durable` the bytes are
// not flushed to disk first (files made anew whenever they are needed).
int replaceRootFile(const std::string &path, const std::string &bytes, mode_t mode, bool durable = true);
// Removes a directory and everything below it, never following a link.
void removeTree(const std::string &path);
// Creates a directory and its parents (0755); failures are left to later steps.
void makeDirectories(const std::string &path);

// pipe() with both ends closed on exec (pipe2 is not everywhere).
int pipeCloexec(int fds[2]);

// This program's own executable, from the kernel (not from argv[0]); empty when unknown.
std::string selfExecutablePath();
// The executable of a running process, from the kernel; empty when unknown.
std::string executableOfProcess(pid_t pid);

} // namespace rw
