#pragma once
// The process-wide logger of App. Every message is printed to the console and a
// cleaned copy enters LogBuffer (the last 500 entries).

#include <QString>

class AppLogger {
public:
    void debug(const QString &message);
    void info(const QString &message);
    void warning(const QString &message);
    void error(const QString &message);
};

AppLogger &appLogger();
