// fake-core run -c <file>: stays up like the real core until SIGTERM or SIGINT, and
// writes what a test wants to see as JSON lines to a record file.
//
// Its behaviour comes from the member "_fake" of the configuration document (the
// launchers give the core a fixed environment, so the document is the only channel):
//   "record":          record file (default: "fake-core.record.jsonl" beside the document)
//   "stderr":          lines written to standard error right after the start
//   "exit_code":       exit with this code (at once unless "exit_after_ms" is given)
//   "exit_after_ms":   exit after this many milliseconds (code "exit_code", default 0)
//   "exit_if_file", "exit_if_file_after_ms": see run_services.h
//   "exit_on_signal":  "SIGUSR1": the exit that "exit_code" or "exit_if_file" asks for
//                      waits for this signal instead (a test sends it at the moment it
//                      wants the core gone); without such an exit the signal is ignored
//   "remove_config":   true: the document is removed once read (as the application's
//                      clean-up of the plain copy does)
//   "ignore_signals":  names of signals ("SIGHUP", "SIGTERM", "SIGINT") that are recorded
//                      but otherwise ignored
//
// Records, one JSON object per line:
//   {"event":"start","pid":..,"argv":[..],"cwd":"..","env":{..},"config":"..","config_mode":..}
//   ("config_mode": the permission bits of the configuration file when the run began)
//   {"event":"ready","pid":..}                    (its listeners bound and no exit of its own
//                                                 ahead: it answers until it is signalled)
//   {"event":"signal","pid":..,"signal":"SIGHUP","ignored":false}
//   {"event":"reload","pid":..,"ok":true}         (after SIGHUP: the document re-read)
//   {"event":"exit","pid":..,"code":0,"reason":"SIGTERM"|"exit_code"|"bad_config"}
#include "fake_core.h"
#include "run_services.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

using json = nlohmann::json;

struct RunOptions {
    std::string recordPath;
    std::vector<std::string> stderrLines;
    std::optional<int> exitCode;
    std::optional<long long> exitAfterMs;
    std::set<int> ignored;
    bool exitOnSignal = false;  // the exit waits for SIGUSR1
    bool removeConfig = false;
};

std::optional<json> readDocument(const std::string &path, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "open " + path + ": no such file or directory";
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        return json::parse(ss.str());
    } catch (const std::exception &e) {
        error = std::string("decode config at ") + path + ": " + e.what();
        return std::nullopt;
    }
}

std::string directoryOf(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int signalByName(const std::string &name) {
    if (name == "SIGHUP") return SIGHUP;
    if (name == "SIGTERM") return SIGTERM;
    if (name == "SIGINT") return SIGINT;
    if (name == "SIGUSR1") return SIGUSR1;
    return 0;
}

const char *signalName(int sig) {
    switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGUSR1: return "SIGUSR1";
    default: return "OTHER";
    }
}

RunOptions optionsOf(const json &doc, const std::string &configPath) {
    RunOptions o;
    o.recordPath = directoryOf(configPath) + "/fake-core.record.jsonl";
    // "_fake" of the document, else "fake-core.json" beside it.
    const json f = fakecore::fakeBehaviour(doc, configPath);
    if (f.empty()) return o;
    if (f.contains("record") && f["record"].is_string()) o.recordPath = f["record"].get<std::string>();
    if (f.contains("stderr") && f["stderr"].is_array()) {
        for (const auto &line : f["stderr"])
            if (line.is_string()) o.stderrLines.push_back(line.get<std::string>());
    }
    if (f.contains("exit_code") && f["exit_code"].is_number_integer()) o.exitCode = f["exit_code"].get<int>();
    if (f.contains("exit_after_ms") && f["exit_after_ms"].is_number_integer())
        o.exitAfterMs = f["exit_after_ms"].get<long long>();
    if (f.contains("exit_if_file") && f["exit_if_file"].is_string() &&
        ::access(f["exit_if_file"].get<std::string>().c_str(), F_OK) == 0) {
        o.exitCode = 1;
        o.stderrLines.push_back("FATAL[0000] start service: initialize cache-file: timeout");
        if (f.contains("exit_if_file_after_ms") && f["exit_if_file_after_ms"].is_number_integer())
            o.exitAfterMs = f["exit_if_file_after_ms"].get<long long>();
    }
    o.exitOnSignal = f.value("exit_on_signal", json()) == "SIGUSR1";
    o.removeConfig = f.value("remove_config", json()) == true;
    if (f.contains("ignore_signals") && f["ignore_signals"].is_array()) {
        for (const auto &s : f["ignore_signals"])
            if (s.is_string() && signalByName(s.get<std::string>())) o.ignored.insert(signalByName(s.get<std::string>()));
    }
    return o;
}

void record(const std::string &path, json entry) {
    entry["pid"] = static_cast<long long>(getpid());
    const std::string line = entry.dump() + "\n";
    // One write per line with O_APPEND, so lines of several processes never interleave.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

json environmentAsJson() {
    json env = json::object();
    for (char **e = environ; e && *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq == std::string::npos) env[kv] = "";
        else env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return env;
}

std::string currentDirectory() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

} // namespace

int fakeCoreRun(int argc, char **argv) {
    std::string configPath;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0) configPath = argv[i + 1];
    }
    if (configPath.empty()) {
        std::fprintf(stderr, "FATAL[0000] missing configuration file (-c)\n");
        return 1;
    }

    // Signals are taken one at a time by sigtimedwait below (also in any thread added
    // later, which inherits the mask).
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGHUP);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);

    std::string error;
    const std::optional<json> doc = readDocument(configPath, error);
    RunOptions options = optionsOf(doc.value_or(json::object()), configPath);
    if (options.removeConfig) std::remove(configPath.c_str());

    json args = json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    struct stat configStat{};
    const int configMode = ::stat(configPath.c_str(), &configStat) == 0 ? int(configStat.st_mode & 07777) : -1;
    record(options.recordPath, json{{"event", "start"},
                                    {"argv", args},
                                    {"cwd", currentDirectory()},
                                    {"env", environmentAsJson()},
                                    {"config", configPath},
                                    {"config_mode", configMode}});

    for (const auto &line : options.stderrLines) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);

    if (!doc) {
        std::fprintf(stderr, "FATAL[0000] %s\n", error.c_str());
        record(options.recordPath, json{{"event", "exit"}, {"code", 1}, {"reason", "bad_config"}});
        return 1;
    }

    if (const std::string failure = fakecore::startRunServices(*doc, configPath, options.recordPath); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::fflush(stderr);
        record(options.recordPath, json{{"event", "exit"}, {"code", 1}, {"reason", "start_failed"}});
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> exitAt;
    if (options.exitOnSignal) {
        // The exit waits for SIGUSR1.
    } else if (options.exitAfterMs) {
        exitAt = Clock::now() + std::chrono::milliseconds(*options.exitAfterMs);
    } else if (options.exitCode) {
        exitAt = Clock::now();
    }
    const int exitCode = options.exitCode.value_or(0);
    if (!exitAt) record(options.recordPath, json{{"event", "ready"}});

    for (;;) {
        long long waitMs = 3600LL * 1000;
        if (exitAt) {
            waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(*exitAt - Clock::now()).count();
            if (waitMs <= 0) {
                record(options.recordPath, json{{"event", "exit"}, {"code", exitCode}, {"reason", "exit_code"}});
                return exitCode;
            }
        }
        timespec ts{static_cast<time_t>(waitMs / 1000), static_cast<long>((waitMs % 1000) * 1000000)};
        const int sig = sigtimedwait(&waited, nullptr, &ts);
        if (sig < 0) continue;  // timeout or interruption: look at the deadline again

        const bool exitNow = sig == SIGUSR1 && options.exitOnSignal && options.exitCode;
        const bool ignored = options.ignored.count(sig) > 0 || (sig == SIGUSR1 && !exitNow);
        record(options.recordPath, json{{"event", "signal"}, {"signal", signalName(sig)}, {"ignored", ignored}});
        if (ignored) continue;
        if (exitNow) {
            record(options.recordPath, json{{"event", "exit"}, {"code", exitCode}, {"reason", "exit_code"}});
            return exitCode;
        }
        if (sig == SIGHUP) {
            std::string reloadError;
            const std::optional<json> again = readDocument(configPath, reloadError);
            json entry{{"event", "reload"}, {"ok", again.has_value()}};
            if (!again) entry["error"] = reloadError;
            record(options.recordPath, entry);
            if (again) {
                // The record file stays where it was; the rest of the behaviour follows
                // the new document.
                fakecore::reloadRunServices(*again, configPath);
                RunOptions next = optionsOf(*again, configPath);
                next.recordPath = options.recordPath;
                options = next;
            }
            continue;
        }
        record(options.recordPath, json{{"event", "exit"}, {"code", 0}, {"reason", signalName(sig)}});
        return 0;
    }
}
