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

// Whether the system tools stand in for the /proc scan (test builds only).
bool processScanUsesTools();

} // namespace platform
