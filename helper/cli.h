#pragma once
// The command line: rootwarden <install|uninstall|run> --id <bundleId> [--core <path>]
// [--gui <path>] [--uid <user id>] [--support <directory>], words in any order.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rw {

struct Options {
    std::string cmd;
    std::string id;
    std::string core;
    std::string gui;
    std::string uid;
    std::string support;
};

extern const char *const kUsage;

Options parseArgs(const std::vector<std::string> &words);
// The user id to record at install: "--uid", else the one the elevation tool reports
// (PKEXEC_UID, SUDO_UID); none when neither is a plain decimal number.
std::optional<uid_t> installingUser(const std::string &uidOption);
// Runs the command; the process exit status.
int runCommandLine(int argc, char **argv);

} // namespace rw
