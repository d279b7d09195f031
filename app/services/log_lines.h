#pragma once
// Log lines made where the logger may not be used: the logger is the UI thread's, so work
// run on a worker thread gathers its lines and the UI thread writes them afterwards, in
// the order they were made.

#include "services/app_logger.h"

#include <QString>

#include <vector>

struct LogLine {
    LogLevel level = LogLevel::debug;
    QString text;
};
using LogLines = std::vector<LogLine>;

// Writes the lines to the application's logger, in order (on the UI thread).
void writeLogLines(const LogLines &lines);
