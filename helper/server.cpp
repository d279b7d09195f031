#include "server.h"

#include "log.h"
#include "paths.h"
#include "peer.h"
#include "state.h"
#include "supervisor.h"
#include "user_file.h"

#include "platform/json_parse.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace rw {

namespace {

using namespace std::chrono_literals;
constexpr size_t kMaxRequestBytes = 8192;

nlohmann::json failure(const std::string &error) { return {{"ok", false}, {"error", error}}; }

// Accept errors that say something about one connection or a passing shortage, not
// about the listening socket: the daemon goes on accepting after them.
bool isTransientAcceptError(int err) {
    switch (err) {
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ETIMEDOUT:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

void setTimeouts(int fd) {
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(scaled(5000ms));
    timeval tv{};
    tv.tv_sec = time_t(limit.count() / 1000000);
    tv.tv_usec = suseconds_t(limit.count() % 1000000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct RequestLine {
    std::string bytes;
    bool acceptable = true;  // within the length limit and free of NUL bytes
};

// One line, up to its newline or the end of the stream. A line longer than the limit is
// refused as a whole rather than cut and served.
RequestLine readRequestLine(int fd) {
    RequestLine line;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        if (line.bytes.size() == kMaxRequestBytes || c == '\0') {
            line.acceptable = false;
            break;
        }
        line.bytes.push_back(c);
    }
    return line;
}

void serveConnection(int fd) {
    setTimeouts(fd);
    if (!isTrustedPeer(fd)) return;
    const RequestLine line = readRequestLine(fd);
    std::string reply;
    if (!line.acceptable) reply = jsonLine(failure("bad request"));
    else if (line.bytes.empty() || !isValidUtf8(line.bytes)) return;
    else reply = jsonLine(handleRequest(line.bytes));
    (void)!::write(fd, reply.data(), reply.size());
}

// Refused peers are logged at most kRefusalLines times per window; the rest are
// counted and the count is logged when the next window opens.
constexpr int kRefusalLines = 5;
std::chrono::milliseconds refusalWindow() { return scaled(10000ms); }

void logRefusal(const std::string &message) {
    static std::chrono::steady_clock::time_point windowStart;
    static int logged = 0;
    static long long suppressed = 0;
    const auto now = std::chrono::steady_clock::now();
    if (logged == 0 || now - windowStart >= refusalWindow()) {
        if (suppressed > 0) log("rejected peer: " + std::to_string(suppressed) + " more refusals not logged");
        windowStart = now;
        logged = 0;
        suppressed = 0;
    }
    if (logged < kRefusalLines) {
        ++logged;
        log(message);
    } else {
        ++suppressed;
    }
}

[[noreturn]] void acceptLoop(int listenFd, std::string path) {
    int lastLogged = 0;
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (isTransientAcceptError(err)) {
                if (err != lastLogged) log("accept() failed: " + std::to_string(err));
                lastLogged = err;
                sleepFor(scaled(100ms));
                continue;
            }
            log("accept() failed: " + std::to_string(err));
            ::close(listenFd);
            ::unlink(path.c_str());
            {
                std::lock_guard lock(gCoreMutex);
                stopCore();
            }
            ::_exit(1);
        }
        lastLogged = 0;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        serveConnection(fd);
        ::close(fd);
    }
}

} // namespace

bool isValidUtf8(const std::string &bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void loadMeta() {
    std::ifstream in(metaPath(gBundleId), std::ios::binary);
    if (!in) return;
    std::ostringstream s;
    s << in.rdbuf();
    const auto parsed = platform::parseJson(s.str());
    if (!parsed || !parsed->is_object()) return;
    const nlohmann::json &meta = *parsed;
    const auto gui = meta.find("gui");
    gGuiPath = gui != meta.end() && gui->is_string() ? gui->get<std::string>() : std::string();
    const auto uid = meta.find("uid");
    if (uid != meta.end() && uid->is_number_unsigned() && uid->get<unsigned long long>() <= 0xFFFFFFFEull)
        gGuiUid = uid_t(uid->get<unsigned long long>());
    else gGuiUid.reset();
    const auto support = meta.find("support");
    gSupportDir = support != meta.end() && support->is_string() && isCleanAbsolutePath(support->get<std::string>())
                      ? support->get<std::string>()
                      : std::string();
}

// One layer of defence: a process of the registered user can pass it (by replacing
// itself with the registered executable after connecting), so what a request can do is
// bounded by itself (only the helper's core copy, only with a checked configuration).
bool isTrustedPeer(int fd) {
    if (gGuiPath.empty()) {
        logRefusal("rejected peer: no application path is registered");
        return false;
    }
    if (!gGuiUid) {
        logRefusal("rejected peer: no user id is registered");
        return false;
    }
    const auto peer = peerIdentity(fd);
    if (!peer) {
        logRefusal("rejected peer: cannot resolve executable path");
        return false;
    }
    if (peer->executable != gGuiPath) {
        logRefusal("rejected peer: " + peer->executable);
        return false;
    }
    if (peer->uid != *gGuiUid) {
        logRefusal("rejected peer: user id " + std::to_string(peer->uid));
        return false;
    }
    return true;
}

nlohmann::json handleRequest(const std::string &line) {
    const auto parsed = platform::parseJson(line);
    if (!parsed || !parsed->is_object()) return failure("bad request");
    const nlohmann::json &request = *parsed;
    const auto cmdIt = request.find("cmd");
    if (cmdIt == request.end() || !cmdIt->is_string()) return failure("bad request");
    const std::string cmd = cmdIt->get<std::string>();

    if (cmd == "version") {
        struct stat st{};
        const long long size = ::stat(corePath(gBundleId).c_str(), &st) == 0 ? (long long)st.st_size : 0;
        return {{"ok", true}, {"protocol", kProtocolVersion}, {"coreSize", size}};
    }
    if (cmd == "status") {
        std::lock_guard lock(gCoreMutex);
        return {{"ok", true}, {"running", isCoreRunning()}};
    }
    if (cmd == "start") {
        const auto config = request.find("config");
        if (config == request.end() || !config->is_string() || config->get<std::string>().empty())
            return failure("missing config path");
        std::lock_guard lock(gCoreMutex);
        if (const auto error = startCore(config->get<std::string>())) return failure(*error);
        return {{"ok", true}};
    }
    if (cmd == "stop") {
        std::lock_guard lock(gCoreMutex);
        return {{"ok", true}, {"graceful", stopCore()}};
    }
    if (cmd == "reload") {
        std::lock_guard lock(gCoreMutex);
        if (const auto error = reloadCore()) return failure(*error);
        return {{"ok", true}};
    }
    return failure("unknown command");
}

std::string jsonLine(const nlohmann::json &reply) {
    std::string out;
    try {
        // Texts from elsewhere (the core's last error line) may hold bytes that are not
        // UTF-8: they become U+FFFD and the reply stays one JSON line.
        out = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception &) {
        out = "{}";
    }
    return out + "\n";
}

int runDaemon() {
    loadMeta();
    // A log made by an earlier version or by the service manager may be open to all.
    restrictLogFile(logPath(gBundleId), false);
    sweepStrayCores();
    const std::string path = socketPath(gBundleId);
    ::unlink(path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        log("socket() failed: " + std::to_string(errno));
        return 1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() > sizeof(addr.sun_path) - 1) {
        log("socket path too long: " + path);
        ::close(fd);
        return 1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        log("bind() failed: " + std::to_string(errno));
        ::close(fd);
        return 1;
    }
    // Every local user may connect; the peer check decides who is served.
    ::chmod(path.c_str(), 0666);
    if (::listen(fd, 8) != 0) {
        log("listen() failed: " + std::to_string(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return 1;
    }
    // SIGTERM and SIGINT are taken by the main thread with sigwait (blocked everywhere
    // else), from before the socket is announced: a stop that comes as soon as the
    // daemon listens still shuts it down in order. A write to a departed client fails
    // instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t shutdownSignals;
    sigemptyset(&shutdownSignals);
    sigaddset(&shutdownSignals, SIGTERM);
    sigaddset(&shutdownSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &shutdownSignals, nullptr);
    log("listening on " + path);

    std::thread(acceptLoop, fd, path).detach();

    for (;;) {
        int sig = 0;
        if (::sigwait(&shutdownSignals, &sig) != 0) continue;
        log("received signal " + std::to_string(sig) + ", shutting down");
        {
            std::lock_guard lock(gCoreMutex);
            stopCore();
        }
        ::unlink(path.c_str());
        ::_exit(0);
    }
}

} // namespace rw
