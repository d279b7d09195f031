#include "platform/process_scan.h"

#include "platform/command_runner.h"
#include "platform/test_hooks.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace platform {

namespace {

// The command line of one process: its NUL-separated arguments joined by blanks, or its
// name when the command line is empty (kernel threads, zombies).
QString commandLineOf(const QString &pid) {
    QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = cmdline.readAll();
    while (bytes.endsWith('\0')) bytes.chop(1);
    if (bytes.isEmpty()) {
        QFile comm(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly)) return {};
        return QString::fromLocal8Bit(comm.readAll().trimmed());
    }
    bytes.replace('\0', ' ');
    return QString::fromLocal8Bit(bytes);
}

} // namespace

QList<qint64> scanProcesses(const QString &pattern) {
    const QRegularExpression re(pattern);
    QList<qint64> ids;
    if (!re.isValid()) return ids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 id = entry.toLongLong(&ok, 10);
        if (!ok || id <= 0) continue;
        const QString line = commandLineOf(entry);
        if (!line.isEmpty() && re.match(line).hasMatch()) ids << id;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool processScanUsesTools() { return testOverride("QELM_PROCESS_SCAN_TOOL").has_value(); }

QCoro::Task<QList<qint64>> findProcesses(QString pattern, std::chrono::milliseconds limit) {
    if (!processScanUsesTools()) co_return scanProcesses(pattern);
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
        const qint64 id = raw.trimmed().toLongLong(&ok, 10);
        if (ok) ids << id;
    }
    return ids;
}

} // namespace platform
