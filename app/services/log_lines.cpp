/*
 * Replays gathered log lines into the application's logger in their stored order, merging levels
 * on the way: trace is written as debug and fatal as error.
 */
#include "services/log_lines.h"

void writeLogLines(const LogLines &lines) {
    AppLogger &logger = appLogger();
    for (const LogLine &line : lines) {
        switch (line.level) {
        case LogLevel::trace:
        case LogLevel::debug: logger.debug(line.text); break;
        case LogLevel::info: logger.info(line.text); break;
        case LogLevel::warning: logger.warning(line.text); break;
        case LogLevel::error:
        case LogLevel::fatal: logger.error(line.text); break;
        }
    }
}
