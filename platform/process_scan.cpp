/*
 * Walks /proc to find processes by command line, and reads who started a process and which program
 * it names. Lookups go through readProcFile, which gives empty bytes when a file cannot be opened,
 * so a process that ends during a sweep drops out instead of failing it. findProcesses runs
 * scanProcesses on a worker thread or, under the test override, starts pgrep and hands its output
 * to parseProcessIds.
 */
#include "platform/process_scan.h"

#include "platform/command_runner.h"
#include "platform/test_hooks.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Up to `size` bytes of /proc/<pid>/<name>, read with plain system calls: a sweep reads
// two small files for every process on the system, and nothing more is needed here.
QByteArray readProcFile(const char *pid, const char *name, qsizetype size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/%s", pid, name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() < size) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The end of a /proc file shows only as a read of zero bytes. An error ends the loop too,
        // and what was read before it is returned.
        if (n <= 0) break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return bytes;
}

// The command line of one process: its NUL-separated arguments joined by blanks, or its
// name when the command line is empty (kernel threads, zombies).
QString commandLineOf(const char *pid) {
    QByteArray bytes = readProcFile(pid, "cmdline", 1 << 20);
    while (bytes.endsWith('\0')) bytes.chop(1);
    if (bytes.isEmpty()) return QString::fromLocal8Bit(readProcFile(pid, "comm", 4096).trimmed());
    // The NUL after the last argument is already gone, so only separators become blanks: "sleep\0"
    // "60\0" gives "sleep 60", with no trailing blank to defeat a pattern such as "60$".
    bytes.replace('\0', ' ');
    return QString::fromLocal8Bit(bytes);
}

QByteArray pidText(qint64 pid) { return QByteArray::number(pid); }

} // namespace

std::optional<uint> processUserId(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const QByteArray status = readProcFile(pidText(pid).constData(), "status", 1 << 16);
    // "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        bool ok = false;
        // For "Uid:\t1000\t0\t0\t0" the rest of the line simplifies to "1000 0 0 0", whose first
        // field is the real id 1000.
        const uint uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
        if (ok) return uid;
        return std::nullopt;
    }
    return std::nullopt;
}

QString processProgram(qint64 pid) {
    if (pid <= 0) return {};
    const QByteArray bytes = readProcFile(pidText(pid).constData(), "cmdline", 1 << 16);
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? bytes : bytes.left(end));
}

QList<qint64> startedByThisUser(const QList<qint64> &ids) {
    const uint self = ::getuid();
    QList<qint64> out;
    // An id whose owner cannot be read is dropped, since an empty optional equals no user id.
    for (const qint64 id : ids)
        if (processUserId(id) == self) out << id;
    return out;
}

QList<qint64> scanProcesses(const QString &pattern) {
    const QRegularExpression re(pattern);
    QList<qint64> ids;
    if (!re.isValid()) return ids;
    const std::unique_ptr<DIR, int (*)(DIR *)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return ids;
    while (const dirent *entry = ::readdir(proc.get())) {
        char *end = nullptr;
        const long long id = std::strtoll(entry->d_name, &end, 10);
        // The whole name must be a positive number, which passes over entries such as "self".
        if (end == entry->d_name || *end != '\0' || id <= 0) continue;
        const QString line = commandLineOf(entry->d_name);
        // The pattern may match anywhere in the line. A process gone since readdir named it yields
        // an empty line and is skipped, even when the pattern matches empty text.
        if (!line.isEmpty() && re.match(line).hasMatch()) ids << qint64(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool processScanUsesTools() { return testOverride("QELM_PROCESS_SCAN_TOOL").has_value(); }

QCoro::Task<QList<qint64>> findProcesses(QString pattern, std::chrono::milliseconds limit) {
    if (!processScanUsesTools()) {
        // On a worker thread: the event loop goes on (a first screen paints meanwhile).
        QFuture<QList<qint64>> scan = QtConcurrent::run(&scanProcesses, pattern);
        co_return co_await scan;
    }
    CommandOptions options;
    options.timeout = limit;
    const QStringList args{QStringLiteral("-f"), pattern};
    auto run = CommandRunner::run(QStringLiteral("pgrep"), args, options);
    const CommandResult r = co_await std::move(run);
    if (!r.started || r.timedOut || r.exitCode != 0) co_return QList<qint64>{};
    co_return parseProcessIds(r.stdOut);
}

QList<qint64> parseProcessIds(const QString &text) {
    QList<qint64> ids;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        bool ok = false;
        // The piece after a final newline is empty and fails to convert, so "12\n34\n" gives 12
        // and 34.
        const qint64 id = raw.trimmed().toLongLong(&ok, 10);
        if (ok) ids << id;
    }
    return ids;
}

} // namespace platform
