/*
 * Finds out whether a file is locked by trying to lock it without waiting, then undoing that at
 * once. Failures on the way read as not locked.
 */
#include "services/singbox/cache_lock_probe.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

_Libc &_Libc::instance() {
    static _Libc libc;
    return libc;
}

int _Libc::openPath(const QString &path) const {
    const QByteArray bytes = QFile::encodeName(path);
    // Close-on-exec keeps a child process from inheriting the descriptor and, with it, the lock.
    return ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
}

int _Libc::flock(int fd, int operation) const { return ::flock(fd, operation); }

int _Libc::close(int fd) const { return ::close(fd); }

int _Libc::errorNumber() const { return errno; }

bool _flockProbe(const QString &path) {
    const _Libc &libc = _Libc::instance();
    const int fd = libc.openPath(path);
    if (fd < 0) return false;
    // LOCK_NB makes a held lock fail at once instead of blocking the caller.
    const int rc = libc.flock(fd, LOCK_EX | LOCK_NB);
    if (rc == 0) {
        libc.flock(fd, LOCK_UN);
        libc.close(fd);
        return false;
    }
    // This platform's "would block"; any other error counts as not locked.
    const bool locked = libc.errorNumber() == EWOULDBLOCK;
    // Closing comes after errno is read, because close may overwrite it.
    libc.close(fd);
    return locked;
}

bool isCacheFileLocked(const QString &path) {
    try {
        return _flockProbe(path);
    } catch (...) {
        return false;
    }
}
