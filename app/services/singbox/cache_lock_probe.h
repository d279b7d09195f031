#pragma once
// Whether another open file holds an exclusive advisory lock (flock) on the core's
// cache database.

#include <QString>

// True when another open file holds an exclusive lock on `path`; false otherwise and
// on any failure (a missing or unopenable file counts as free).
bool isCacheFileLocked(const QString &path);

// The same, but a failed call is thrown.
bool _flockProbe(const QString &path);

// The C library calls of the probe.
class _Libc {
public:
    static _Libc &instance();
    // The descriptor of the file opened read-only, or a negative number.
    int openPath(const QString &path) const;
    int flock(int fd, int operation) const;
    int close(int fd) const;
    int errorNumber() const;
};
