#include "supervisor.h"

#include "core_config.h"
#include "log.h"
#include "paths.h"
#include "process.h"
#include "state.h"

#include "platform/secret_mask.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace rw {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool fileExists(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Whether the held core still runs. A core found gone is reaped here, so its process
// id is never signalled again.
bool slotRunning() {
    if (gCoreProcess.pid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(gCoreProcess.pid, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) return true;
    gCoreProcess.pid = -gCoreProcess.pid;  // held, exited: keep the id for the log only
    return false;
}

bool slotHeld() { return gCoreProcess.pid != 0; }
void clearSlot() { gCoreProcess = CoreSlot{}; }

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The configuration at `source`, checked and written into the core's own directory.
std::variant<CoreConfig, std::string> prepare(const std::string &source) {
    if (gSupportDir.empty() || !gGuiUid) return "config not found: " + source;
    return prepareCoreConfig(source, UserArea{gSupportDir, *gGuiUid}, coreWorkDir(gBundleId));
}

std::chrono::milliseconds pollInterval() { return scaled(100ms); }

} // namespace

std::string lastNonEmptyLine(const std::string &text) {
    std::string last;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string segment = text.substr(start, end - start);
        const auto b = segment.find_first_not_of(" \t");
        if (b != std::string::npos) {
            const auto e = segment.find_last_not_of(" \t");
            last = segment.substr(b, e - b + 1);
        }
        start = end + 1;
    }
    return last;
}

std::optional<std::string> startCore(const std::string &source) {
    const std::string core = corePath(gBundleId);
    if (!fileExists(core)) return "core binary missing: " + core;
    // Everything is read and checked before a running core is touched.
    auto prepared = prepare(source);
    if (const auto *error = std::get_if<std::string>(&prepared)) return *error;
    stopCore();
    const std::string workDir = coreWorkDir(gBundleId);
    if (auto error = writeCoreConfig(std::get<CoreConfig>(prepared), workDir)) return "spawn failed: " + *error;
    const std::string configPath = coreConfigPath(workDir);

    // Everything the child needs is prepared before fork: the child only changes
    // directory, redirects, resets the signal state and executes.
    const char *ownPath = std::getenv("PATH");
    const std::string pathVar =
        std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin:") + (ownPath && *ownPath ? ownPath : "/usr/bin:/bin");
    const std::string envSwitch = "ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true";
    std::vector<char *> envp = {const_cast<char *>(pathVar.c_str()), const_cast<char *>(envSwitch.c_str()), nullptr};
    const std::string run = "run", dashC = "-c";
    std::vector<char *> argv = {const_cast<char *>(core.c_str()), const_cast<char *>(run.c_str()),
                                const_cast<char *>(dashC.c_str()), const_cast<char *>(configPath.c_str()), nullptr};

    const std::string coreLog = coreLogPath(gBundleId);
    ::unlink(coreLog.c_str());
    // The core's error output can quote the configuration: only root reads it.
    int logFd = ::open(coreLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (logFd >= 0) ::fchmod(logFd, 0600);
    else logFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    int errPipe[2];
    if (pipeCloexec(errPipe) != 0) {
        const int err = errno;
        ::close(logFd);
        ::close(nullFd);
        return std::string("spawn failed: ") + std::strerror(err);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        int err = 0;
        if (::chdir(workDir.c_str()) != 0) err = errno;
        if (!err && (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(nullFd, STDOUT_FILENO) < 0 ||
                     ::dup2(logFd, STDERR_FILENO) < 0))
            err = errno;
        if (!err) {
            ::execve(argv[0], argv.data(), envp.data());
            err = errno;
        }
        (void)!::write(errPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    const int forkErr = errno;
    ::close(errPipe[1]);
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0) {
        ::close(errPipe[0]);
        return std::string("spawn failed: ") + std::strerror(forkErr);
    }
    int childErr = 0;
    ssize_t n;
    do n = ::read(errPipe[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    if (n == sizeof childErr) {
        int status;
        ::waitpid(pid, &status, 0);
        return std::string("spawn failed: ") + std::strerror(childErr);
    }

    gCoreProcess.pid = pid;
    gCoreProcess.source = source;
    const auto deadline = Clock::now() + scaled(1200ms);
    while (slotRunning()) {
        if (Clock::now() >= deadline) break;
        sleepFor(pollInterval());
    }
    if (slotRunning()) {
        log("core started pid=" + std::to_string(pid));
        return std::nullopt;
    }
    const std::string line = lastNonEmptyLine(readFile(coreLog));
    clearSlot();
    // The line can quote the configuration; the helper's log is no place for its secrets.
    log("core exited early: " + platform::maskSecrets(line, std::get<CoreConfig>(prepared).secrets));
    return line.empty() ? std::string("core exited immediately") : line;
}

namespace {

// SIGINT, a bounded wait, then SIGKILL; true when the core ended within the wait.
bool endCore() {
    if (!slotHeld() || !slotRunning()) {
        clearSlot();
        return true;
    }
    const pid_t pid = gCoreProcess.pid;
    if (pid < 1) {
        log("refusing to signal non-positive pid " + std::to_string(pid));
        clearSlot();
        return false;
    }
    // The core is this process's own child and has not been reaped (slotRunning), so
    // its process id cannot belong to any other process.
    ::kill(pid, SIGINT);
    const auto deadline = Clock::now() + scaled(std::chrono::milliseconds(long(kGracefulStopSeconds * 1000)));
    while (slotRunning()) {
        if (Clock::now() >= deadline) break;
        sleepFor(pollInterval());
    }
    if (!slotRunning()) {
        log("core " + std::to_string(pid) + " exited gracefully");
        clearSlot();
        return true;
    }
    log("core " + std::to_string(pid) + " did not exit in " + std::to_string(int(kGracefulStopSeconds)) +
        "s, killing");
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    clearSlot();
    return false;
}

} // namespace

bool stopCore() {
    const bool graceful = endCore();
    // The rule sets were copied for that core alone (up to 64 MiB): they go with it.
    removeRuleSetCopies(coreWorkDir(gBundleId));
    return graceful;
}

bool isCoreRunning() {
    if (!slotHeld()) return false;
    if (slotRunning()) return true;
    clearSlot();
    return false;
}

std::optional<std::string> reloadCore() {
    if (!slotHeld() || !slotRunning()) return std::string("core not running");
    // The core re-reads its own copy, so the copy is made again first; a configuration
    // that is refused now leaves the core running with the one it has.
    auto prepared = prepare(gCoreProcess.source);
    if (const auto *error = std::get_if<std::string>(&prepared)) return *error;
    if (auto error = writeCoreConfig(std::get<CoreConfig>(prepared), coreWorkDir(gBundleId))) return *error;
    ::kill(gCoreProcess.pid, SIGHUP);
    return std::nullopt;
}

bool signalIfExecutable(pid_t pid, int sig, const std::string &expected) {
    if (pid <= 1 || pid == ::getpid() || expected.empty()) return false;
#if defined(__linux__) && defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        bool sent = false;
        if (executableOfProcess(pid) == expected) sent = ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
        ::close(pidfd);
        return sent;
    }
    if (errno != ENOSYS) return false;
#endif
    if (executableOfProcess(pid) != expected) return false;
    return ::kill(pid, sig) == 0;
}

void sweepStrayCores() {
    const std::string core = corePath(gBundleId);
    if (!fileExists(core)) return;
    const std::string pattern = "^" + core + " run";
    std::string out;
    const int status = runCommandCapture(toolPath("/usr/bin/pgrep"), {"-f", pattern}, out);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;

    // Only processes that really run the installed core copy are signalled; a command
    // line that merely looks like it is not enough.
    char resolved[PATH_MAX];
    const std::string expected = ::realpath(core.c_str(), resolved) ? std::string(resolved) : core;
    std::vector<pid_t> pids;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
        char *end = nullptr;
        const long v = std::strtol(word.c_str(), &end, 10);
        if (end && *end == '\0' && v > 1 && v <= INT_MAX && executableOfProcess(pid_t(v)) == expected)
            pids.push_back(pid_t(v));
    }
    if (pids.empty()) return;
    log("sweeping stray core processes");
    for (const pid_t pid : pids) signalIfExecutable(pid, SIGINT, expected);
    sleepFor(scaled(500ms));
    for (const pid_t pid : pids) signalIfExecutable(pid, SIGKILL, expected);
}

} // namespace rw
