/*
 * Reads a file that a user names by path, after proving that it lies in that user's area. The path
 * is first checked as text, then opened component by component from the root, each directory
 * relative to the descriptor of the one before, so a rename during the walk cannot redirect it.
 * Type, owner and size are then taken from the open descriptor that the bytes come from.
 */
#include "user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace rw {

namespace {

// Expects a leading slash and skips it. Empty parts are kept so that isCleanAbsolutePath can
// refuse them: "/a//b" gives "a", "", "b".
std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    void reset(int f) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

} // namespace

bool isCleanAbsolutePath(const std::string &path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    // The system calls take C strings and would stop at a NUL, opening a shorter path than the one
    // checked.
    if (path.find('\0') != std::string::npos) return false;
    for (const std::string &c : components(path))
        if (c.empty() || c == "." || c == "..") return false;
    return true;
}

std::string parentDirectory(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

UserFile readUserFile(const std::string &path, const UserArea &area, size_t maxBytes) {
    UserFile refused;
    if (!isCleanAbsolutePath(area.directory) || !isCleanAbsolutePath(path)) return refused;
    // The added slash makes this a whole-component match: with area "/u/app", "/u/app2/x" and
    // "/u/app" itself are both refused.
    if (path.compare(0, area.directory.size() + 1, area.directory + "/") != 0) return refused;

    // Walk from "/" one component at a time; a link anywhere ends the walk.
    const std::vector<std::string> parts = components(path);
    const size_t areaDepth = components(area.directory).size();
    Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return refused;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return refused;
        dir.reset(next);
        // True once, when dir is the area directory itself: for "/u/app" the depth is 2, reached
        // at i = 1. The prefix check guarantees that the walk gets there.
        if (i + 1 == areaDepth) {
            struct stat st{};
            if (::fstat(dir.fd, &st) != 0 || st.st_uid != area.owner) return refused;
        }
    }
    // O_NONBLOCK: a FIFO put in the file's place must not hold the daemon.
    Fd file(::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) return refused;
    struct stat st{};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != area.owner) return refused;
    if (st.st_size < 0 || size_t(st.st_size) > maxBytes) return {UserFileStatus::TooLarge, {}};

    UserFile out;
    out.bytes.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refused;
        if (n == 0) break;
        out.bytes.append(buf, size_t(n));
        // The file may grow while it is read.
        if (out.bytes.size() > maxBytes) return {UserFileStatus::TooLarge, {}};
    }
    out.status = UserFileStatus::Read;
    return out;
}

} // namespace rw
