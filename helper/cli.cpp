/*
 * Turns the process arguments into one command and its exit status. parseArgs only sorts the words
 * into Options; runCommandLine judges them and then calls the installer, the uninstaller or the
 * daemon. runDaemon gets no arguments, so gBundleId is set before it starts, and only after the
 * identifier has passed its check. Status 2 marks a command line that was refused.
 */
#include "cli.h"

#include "install.h"
#include "paths.h"
#include "server.h"
#include "state.h"
#include "user_file.h"

#include <cstdio>
#include <cstdlib>

namespace rw {

const char *const kUsage =
    "usage: rootwarden <install|uninstall|run> --id <bundleId> [--core <sing-box>] [--gui <app executable>]";

// The word after a known option is its value whatever it looks like: "--id --core x" gives the id
// "--core" and the command "x". A repeated option keeps its last value, while the first bare word
// stays the command.
Options parseArgs(const std::vector<std::string> &words) {
    Options o;
    for (size_t i = 0; i < words.size();) {
        const std::string &w = words[i];
        std::string *slot = nullptr;
        if (w == "--id") slot = &o.id;
        else if (w == "--core") slot = &o.core;
        else if (w == "--gui") slot = &o.gui;
        else if (w == "--uid") slot = &o.uid;
        else if (w == "--support") slot = &o.support;
        // A known option that is the last word has no value; it falls through and is dropped,
        // since it starts with a dash.
        if (slot && i + 1 < words.size()) {
            *slot = words[i + 1];
            i += 2;
            continue;
        }
        if (o.cmd.empty() && !w.empty() && w[0] != '-') o.cmd = w;
        i += 1;
    }
    return o;
}

namespace {
std::optional<uid_t> parseUid(const char *text) {
    if (!text || !*text) return std::nullopt;
    unsigned long long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        v = v * 10 + unsigned(*p - '0');
        // Checked after every digit, so v cannot overflow on long input. The largest id taken is
        // 4294967294; the next number is uid_t(-1), which system calls such as chown read as "no
        // id".
        if (v > 0xFFFFFFFEull) return std::nullopt;
    }
    return uid_t(v);
}
} // namespace

std::optional<uid_t> installingUser(const std::string &uidOption) {
    // A given option that is no number yields none instead of falling back to the environment;
    // runCommandLine relies on this to refuse it.
    if (!uidOption.empty()) return parseUid(uidOption.c_str());
    if (auto u = parseUid(std::getenv("PKEXEC_UID"))) return u;
    return parseUid(std::getenv("SUDO_UID"));
}

int runCommandLine(int argc, char **argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    const Options opts = parseArgs(words);
    if (opts.cmd.empty() || opts.id.empty()) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // The identifier goes into file names and service names: only letters,
    // digits, dots and dashes.
    if (!isValidBundleId(opts.id)) {
        std::fprintf(stderr, "invalid --id: %s\n", opts.id.c_str());
        return 2;
    }
    gBundleId = opts.id;
    if (opts.cmd == "install") {
        if (opts.core.empty()) {
            std::fprintf(stderr, "install requires --core\n");
            return 2;
        }
        if (!opts.uid.empty() && !installingUser(opts.uid)) {
            std::fprintf(stderr, "invalid --uid: %s\n", opts.uid.c_str());
            return 2;
        }
        // The only directory the daemon takes the user's configurations from.
        if (!opts.support.empty() && !isCleanAbsolutePath(opts.support)) {
            std::fprintf(stderr, "invalid --support: %s\n", opts.support.c_str());
            return 2;
        }
        return install(opts.id, opts.core, opts.gui, installingUser(opts.uid), opts.support);
    }
    if (opts.cmd == "uninstall") return uninstall(opts.id);
    if (opts.cmd == "run") {
        // A daemon that returns at all counts as failed.
        runDaemon();
        return 1;
    }
    std::fprintf(stderr, "unknown command: %s\n", opts.cmd.c_str());
    return 2;
}

} // namespace rw
