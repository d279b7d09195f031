#pragma once
// The process-wide logger of App. Every message enters LogBuffer (the last 500 entries)
// as a cleaned copy of the boxed block the printer makes. The console gets the boxed,
// coloured block on a terminal and one plain line per message line when standard output
// is a file or a pipe; debug lines reach the console only when asked for.

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Logger levels. App itself uses debug, info, warning and error.
enum class LogLevel { trace, debug, info, warning, error, fatal };

// One buffered entry: when it entered the buffer, its level and its cleaned text
// (several lines joined by "\n").
struct LogEntry {
    std::chrono::system_clock::time_point time;
    LogLevel level = LogLevel::info;
    QString message;

    // Local time of day as "HH:MM:SS".
    QString timeStr() const;
};

// In-memory ring of the last 500 log entries, oldest first. Lives only in memory.
class LogBuffer {
public:
    static constexpr int maxEntries = 500;

    static LogBuffer &instance();

    void add(LogLevel level, const QString &message);
    // A copy of the entries, oldest first; later additions do not change it.
    QList<LogEntry> entries() const { return m_entries; }
    // One line per entry: "HH:MM:SS [L] message\n" (L is D, I, W, E or ?).
    QString exportText() const;
    // The text export as UTF-8, gzip-compressed (level 6) and Base64-encoded; nullopt
    // when the export is empty or only whitespace.
    std::optional<QString> exportCompressed() const;
    void clear() { m_entries.clear(); }

    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

private:
    LogBuffer() = default;
    QList<LogEntry> m_entries;
};

// What the printer does with one event: the boxed lines written to the console, and
// the cleaning that turns them into the buffered text.
namespace logformat {
// The level's letter of the text export and the log viewer: "D", "I", "W", "E", or "?"
// for any other level.
QChar levelLetter(LogLevel level);
// The level's mark: "🐛", "💡", "⚠️", "⛔", "👾", or "" for trace.
QString levelMark(LogLevel level);
// The console lines of one event: top border, one "│ <mark> <line>" per message line,
// bottom border; each wrapped in the level's colour sequence (none for debug).
QStringList boxedLines(LogLevel level, const QString &message);
// Colour codes removed, borders dropped, the leading "│ " removed, blank lines dropped.
QStringList cleanLines(const QStringList &lines);
// The console lines of one event for a file or a pipe: "HH:MM:SS [L] <line>" for each
// message line (L as in the text export), no box and no colour.
QStringList plainLines(LogLevel level, const QString &message, std::chrono::system_clock::time_point time);
// "trace", "debug", "info", "warning" (or "warn"), "error", any case; nullopt otherwise.
std::optional<LogLevel> levelFromName(const QString &name);
// Outside text (a node's name, a panel's message, the core's output) for a log line:
// every control character written as an escape, line breaks included, so that it cannot
// start a line of its own. (The logger escapes the other control characters of every
// message itself, and keeps its line breaks: a message may have several lines.)
QString oneLine(const QString &outside);
// An e-mail address as log lines show it: its first character, "***", then the domain
// ("a***@example.com"); text without "@" becomes "***".
QString maskedEmail(const QString &email);
// A flag as log lines write it: "true" or "false".
inline QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace logformat

// How the console shows an event: the boxed, coloured block, or plain lines.
enum class ConsoleStyle { boxed, plain };

class AppLogger {
public:
    // Writes to standard output, or to `console` (one call per emitted line) when given.
    explicit AppLogger(std::function<void(const std::string &line)> console = {});
    ~AppLogger();

    void debug(const QString &message);
    void info(const QString &message);
    void warning(const QString &message);
    void error(const QString &message);

    // The lowest level written to the console; the buffer takes every level whatever
    // this says. Info at start, or the level named by the environment variable
    // QELM_LOG_LEVEL (for example "debug").
    void setConsoleLevel(LogLevel level);
    LogLevel consoleLevel() const;
    // Boxed when standard output is a terminal at start, else plain.
    void setConsoleStyle(ConsoleStyle style);
    ConsoleStyle consoleStyle() const;

private:
    void log(LogLevel level, const QString &message);
    struct Impl;
    std::unique_ptr<Impl> d;
};

AppLogger &appLogger();
