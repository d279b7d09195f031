#include "log.h"

#include "paths.h"
#include "state.h"

#include "platform/log_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

namespace rw {

namespace {
std::mutex gLogMutex;

void writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Whether standard error already is the file at path (the service manager points it
// there), so that a line is not written to the same file twice.
bool stderrIs(const std::string &path) {
    struct stat err{}, file{};
    if (::fstat(STDERR_FILENO, &err) != 0 || ::stat(path.c_str(), &file) != 0) return false;
    return err.st_dev == file.st_dev && err.st_ino == file.st_ino;
}
} // namespace

void restrictLogFile(const std::string &path, bool createMissing) {
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (createMissing ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
}

std::string logLine(const std::string &message) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // Messages carry outside text (a peer's executable path, the core's last error
    // line): it stays on its own line.
    return std::string("[") + stamp + "] " + platform::escapeControls(message) + "\n";
}

void log(const std::string &message) {
    const std::string line = logLine(message);
    std::lock_guard lock(gLogMutex);
    writeAll(STDERR_FILENO, line);
    if (gBundleId.empty()) return;
    const std::string path = logPath(gBundleId);
    if (stderrIs(path)) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    writeAll(fd, line);
    ::close(fd);
}

} // namespace rw
