#include "services/app_logger.h"

#include <cstdio>

// Placeholder output until the buffered printer lands.
namespace {
void out(const char *level, const QString &m) { std::fprintf(stdout, "%s %s\n", level, m.toUtf8().constData()); }
} // namespace

void AppLogger::debug(const QString &m) { out("D", m); }
void AppLogger::info(const QString &m) { out("I", m); }
void AppLogger::warning(const QString &m) { out("W", m); }
void AppLogger::error(const QString &m) { out("E", m); }

AppLogger &appLogger() {
    static AppLogger logger;
    return logger;
}
