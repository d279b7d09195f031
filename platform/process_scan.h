#pragma once
// Finds processes by their command line, as `pgrep -f PATTERN` does, but by reading
// /proc in this process: no tool is started, so a sweep costs a directory walk instead
// of a process launch per pattern.
//
// Test builds keep the system tools behind the same calls when QELM_PROCESS_SCAN_TOOL
// is set, so the fake tools on PATH can script what the sweep finds.

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace platform {

// The ids of the processes whose command line (the arguments joined by blanks, or the
// process name when it has none) matches the extended regular expression `pattern`,
// in ascending order. Empty when /proc cannot be read or the pattern is invalid.
QList<qint64> scanProcesses(const QString &pattern);

// scanProcesses on a worker thread, or in test builds with QELM_PROCESS_SCAN_TOOL set the ids that
// `pgrep -f pattern` prints (none when it cannot run or exceeds `limit`).
QCoro::Task<QList<qint64>> findProcesses(QString pattern, std::chrono::milliseconds limit);

// The decimal ids of a tool's output, one a line; other lines are skipped.
QList<qint64> parseProcessIds(const QString &text);

// The real user id of a process (the user who started it, whatever rights it took on
// since), read from /proc/<pid>/status; none when the process has gone or cannot be read.
std::optional<uint> processUserId(qint64 pid);

// The program a process's command line names first (its argv[0]); empty when none can
// be read. The process chose it, so it proves nothing on its own.
QString processProgram(qint64 pid);

// Of `ids`, in their order, the processes this process's user started: what a sweep may
// signal, since another user's process is none of its business whatever its command
// line says.
QList<qint64> startedByThisUser(const QList<qint64> &ids);

// Whether the system tools stand in for the /proc scan (test builds only).
bool processScanUsesTools();

} // namespace platform
