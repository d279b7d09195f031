/*
 * Runs child programs and puts root-owned files in place. Both run functions share spawnAndWait,
 * which blocks until the child has ended. Copied and written files both pass through replaceFile,
 * which completes a sibling and renames it over the target, so a reader opening the path finds the
 * old content or the new, not a part. Inner steps hand back an error number, and the functions
 * returning bool turn it into a message.
 */
#include "process.h"

#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifdef __APPLE__
#include <libproc.h>
#include <mach-o/dyld.h>
#endif

// POSIX leaves this declaration to the program; children receive this environment unchanged.
extern char **environ;

namespace rw {

namespace {

// No shell is involved: each argument reaches the child as one argv entry, whatever characters it
// holds. The result is the raw wait status, so an exit code of 1 comes back as 256 and needs
// WIFEXITED and WEXITSTATUS; -1 means that the pipe, the spawn or the wait failed.
int spawnAndWait(const std::string &path, const std::vector<std::string> &arguments, std::string *output) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (output && pipeCloexec(pipeFds) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of waiting on the caller's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    // toolPath returns such a bare name when a system root prefix is set.
    const bool lookUp = path.find('/') == std::string::npos;
    const int rc = lookUp ? ::posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ)
                          : ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop: while it is open, read would not report
    // end of file and the loop would hang.
    if (output) ::close(pipeFds[1]);
    if (rc != 0) {
        if (output) ::close(pipeFds[0]);
        return -1;
    }
    // Output is drained before waitpid, since a child that fills the pipe blocks until someone
    // reads, and waiting for it first would deadlock.
    if (output) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n > 0) output->append(buf, size_t(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::string failure(const std::string &to, int err) {
    return "install " + to + " failed: " + std::strerror(err);
}

// write may take fewer bytes than offered, so the loop goes on from `done`: with 4 of 10 bytes
// taken, the next call offers the last 6. Empty input succeeds without a call.
bool writeFd(int fd, const char *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes the bytes produced by `fill` into a fresh sibling of `to`, sets owner and mode,
// flushes it to disk when `durable` and renames it over `to`. Returns 0 or the error
// number.
template<typename Fill>
int replaceFile(const std::string &to, mode_t mode, Fill fill, bool durable = true) {
    // The sibling sits in the target's directory because rename works only within one file system.
    const std::string tmp = to + ".new";
    ::unlink(tmp.c_str());
    // O_EXCL after the unlink ensures a newly made file, not one or a link already under that
    // name. It stays at 0600 until content and owner are in place.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int err = fill(fd);
    // Each step up to the rename runs only while err is 0, so the first failure is the one
    // returned and the target keeps its old content.
    if (err == 0 && ::fchown(fd, 0, 0) != 0) err = errno;
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    if (err == 0 && durable && ::fsync(fd) != 0) err = errno;
    // The descriptor is closed in every case; an error from close counts, but does not hide an
    // earlier one.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), to.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

} // namespace

int pipeCloexec(int fds[2]) {
    if (::pipe(fds) != 0) return -1;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

int runCommand(const std::string &path, const std::vector<std::string> &arguments) {
    return spawnAndWait(path, arguments, nullptr);
}

// Appends to `output` without clearing it, and the text is there even when the status tells of a
// failure.
int runCommandCapture(const std::string &path, const std::vector<std::string> &arguments, std::string &output) {
    return spawnAndWait(path, arguments, &output);
}

bool installFile(const std::string &from, const std::string &to, mode_t mode) {
    struct stat src{};
    // stat follows links, so a link to a regular file is accepted while a directory or device is
    // refused.
    if (::stat(from.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) {
        std::fprintf(stderr, "source missing: %s\n", from.c_str());
        return false;
    }
    struct stat dst{};
    // Device and inode reveal the same file under two names, which comparing the paths would miss.
    if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        // Installing a file over itself (for example from the installed copy): keep
        // the bytes and only set owner and mode.
        if (::chown(to.c_str(), 0, 0) != 0 || ::chmod(to.c_str(), mode) != 0) {
            std::fprintf(stderr, "%s\n", failure(to, errno).c_str());
            return false;
        }
        return true;
    }
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "%s\n", failure(to, errno).c_str());
        return false;
    }
    const int err = replaceFile(to, mode, [in](int out) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return 0;
            // If errno is 0 here, returning it would pass for success, hence EIO.
            if (!writeFd(out, buf, size_t(n))) return errno ? errno : EIO;
        }
    });
    ::close(in);
    if (err != 0) {
        std::fprintf(stderr, "%s\n", failure(to, err).c_str());
        return false;
    }
    return true;
}

int replaceRootFile(const std::string &path, const std::string &bytes, mode_t mode, bool durable) {
    return replaceFile(
        path, mode, [&bytes](int out) { return writeFd(out, bytes.data(), bytes.size()) ? 0 : (errno ? errno : EIO); },
        durable);
}

bool writeRootFile(const std::string &path, const std::string &bytes, mode_t mode) {
    // `durable` keeps its default, so the bytes are flushed to disk before the rename.
    const int err = replaceRootFile(path, bytes, mode);
    if (err != 0) {
        std::fprintf(stderr, "%s\n", failure(path, err).c_str());
        return false;
    }
    return true;
}

// FTW_DEPTH delivers a directory after its entries, when remove can delete it as empty; FTW_PHYS
// delivers a link itself, so its target stays.
void removeTree(const std::string &path) {
    // Failures are passed over: whatever can be removed is.
    auto removeOne = [](const char *p, const struct stat *, int, struct FTW *) {
        (void)::remove(p);
        // A nonzero value would end the walk at the first entry.
        return 0;
    };
    ::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

// Works through the prefixes from the left: "/a/b" creates "/a", then "/a/b". Searching from pos +
// 1 skips the leading slash, and the final npos makes substr return the whole path. An existing
// directory makes mkdir fail harmlessly and keeps its mode.
void makeDirectories(const std::string &path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
    }
}

std::string selfExecutablePath() {
#ifdef __APPLE__
    uint32_t size = PATH_MAX;
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
    char resolved[PATH_MAX];
    // The path from the loader may contain links or relative parts; realpath resolves them.
    if (!::realpath(buf.c_str(), resolved)) return {};
    return resolved;
#else
    return executableOfProcess(::getpid());
#endif
}

std::string executableOfProcess(pid_t pid) {
    if (pid <= 0) return {};
#ifdef __APPLE__
    char buf[PROC_PIDPATHINFO_MAXSIZE] = {};
    const int n = ::proc_pidpath(pid, buf, sizeof buf);
    if (n <= 0) return {};
    return std::string(buf);
#else
    char buf[PATH_MAX + 1];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0) return {};
    // readlink adds no terminating NUL, so the length it returned bounds the string.
    return std::string(buf, size_t(n));
#endif
}

} // namespace rw
