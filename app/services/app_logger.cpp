/*
 * Takes log messages, prints them to the console and keeps a bounded copy in memory that can be
 * exported as text or as compressed Base64. A message is first stripped of colour codes and
 * escaped, then passes through an spdlog logger into a single sink. The sink formats it as a box,
 * prints it boxed or plain if its level is high enough, and stores a version with the box removed
 * in the shared buffer whatever the console level. The sink takes no lock, so logging has to stay
 * on one thread.
 */
#include "services/app_logger.h"

#include "platform/log_text.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimer>

#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

// ---------------------------------------------------------------------------------
// LogEntry and LogBuffer

namespace {

// Local time of day as "HH:MM:SS".
QString timeOfDay(std::chrono::system_clock::time_point time) {
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QTime t = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().time();
    return QStringLiteral("%1:%2:%3")
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'));
}

} // namespace

QString LogEntry::timeStr() const { return timeOfDay(time); }

LogBuffer &LogBuffer::instance() {
    static LogBuffer buffer;
    return buffer;
}

void LogBuffer::add(LogLevel level, const QString &message) {
    m_entries.append(LogEntry{std::chrono::system_clock::now(), level, message});
    // Each call adds one entry, so dropping one from the front is enough to hold the limit; the
    // oldest goes first.
    if (m_entries.size() > maxEntries) m_entries.removeFirst();
}

namespace {

QByteArray gzip(const QByteArray &data) {
    // Zeroed fields make zlib use its default allocators, and must be set before deflateInit2.
    z_stream zs{};
    // Window bits 15 + 16 selects the gzip wrapper.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    QByteArray out;
    // deflateBound is the worst-case size for this input, which lets the single deflate call below
    // finish without a loop that grows the output.
    out.resize(int(deflateBound(&zs, uLong(data.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    // zlib's input pointer is not const in its declaration, but deflate only reads from it.
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    // With Z_FINISH only Z_STREAM_END means that the whole stream, trailer included, was written;
    // even Z_OK would mean a truncated result.
    const int rc = deflate(&zs, Z_FINISH);
    const auto written = zs.total_out;
    // Runs before the result is checked so that the compressor's memory is released on failure
    // too.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
    out.resize(int(written));
    return out;
}

} // namespace

// One entry becomes, for example, "14:05:09 [W] text". A message of several lines carries the time
// and letter on its first line only.
QString LogBuffer::exportText() const {
    QString text;
    for (const LogEntry &e : m_entries) {
        text += e.timeStr();
        text += QStringLiteral(" [");
        text += logformat::levelLetter(e.level);
        text += QStringLiteral("] ");
        text += e.message;
        text += QLatin1Char('\n');
    }
    return text;
}

std::optional<QString> LogBuffer::exportCompressed() const {
    const QString text = exportText();
    // Every entry contributes at least its time, so this holds only for an empty buffer.
    if (text.trimmed().isEmpty()) return std::nullopt;
    return QString::fromLatin1(gzip(text.toUtf8()).toBase64());
}

// ---------------------------------------------------------------------------------
// The printer and the cleaning

namespace logformat {

QChar levelLetter(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QLatin1Char('D');
    case LogLevel::info: return QLatin1Char('I');
    case LogLevel::warning: return QLatin1Char('W');
    case LogLevel::error: return QLatin1Char('E');
    default: return QLatin1Char('?');
    }
}

namespace {
// Width of a border in characters: one corner followed by 119 dashes.
constexpr int kLineLength = 120;

const QString &topBorder() {
    static const QString s = QStringLiteral("┌") + QString(kLineLength - 1, QChar(0x2500));
    return s;
}
const QString &bottomBorder() {
    static const QString s = QStringLiteral("└") + QString(kLineLength - 1, QChar(0x2500));
    return s;
}

// The 256-colour foreground number of a level, or 0 for no colour.
int levelColour(LogLevel level) {
    switch (level) {
    case LogLevel::trace: return 244;
    case LogLevel::debug: return 0;
    case LogLevel::info: return 12;
    case LogLevel::warning: return 208;
    case LogLevel::error: return 196;
    case LogLevel::fatal: return 199;
    }
    return 0;
}

// Matches colour and style sequences, those ending in "m"; other escape sequences are not matched.
const QRegularExpression &ansiRe() {
    static const QRegularExpression re(QStringLiteral("\\x1B\\[[0-9;]*m"));
    return re;
}
// On a line without colour codes this matches only if the line is made of border characters and
// trailing blanks alone. "│ text" does not match, so content lines survive.
const QRegularExpression &decorationRe() {
    static const QRegularExpression re(
        QStringLiteral("^[┌└├│─\\-+|]+\\s*$|^\\x1B\\[[0-9;]*m[┌└├│─\\-+|]+"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
// Takes the bar and at most one blank after it, so further indentation of the message is kept.
const QRegularExpression &prefixRe() {
    static const QRegularExpression re(QStringLiteral("^[│|]\\s?"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
} // namespace

QString levelMark(LogLevel level) {
    switch (level) {
    case LogLevel::trace: return {};
    case LogLevel::debug: return QStringLiteral("🐛");
    case LogLevel::info: return QStringLiteral("💡");
    case LogLevel::warning: return QStringLiteral("\u26A0\uFE0F");
    case LogLevel::error: return QStringLiteral("⛔");
    case LogLevel::fatal: return QStringLiteral("👾");
    }
    return {};
}

// Splitting keeps blank lines, so each line of the message gets its own bar and mark between the
// two borders.
QStringList boxedLines(LogLevel level, const QString &message) {
    QStringList lines;
    lines << topBorder();
    const QString mark = levelMark(level);
    for (const QString &line : message.split(QLatin1Char('\n')))
        lines << QStringLiteral("│ ") + mark + QLatin1Char(' ') + line;
    lines << bottomBorder();
    const int colour = levelColour(level);
    if (colour != 0) {
        const QString before = QStringLiteral("\x1B[38;5;%1m").arg(colour);
        const QString after = QStringLiteral("\x1B[0m");
        // Colour is set and reset on every line, so no line depends on its neighbours and the
        // terminal is never left coloured.
        for (QString &line : lines) line = before + line + after;
    }
    return lines;
}

// Unlike the boxed form, every line repeats the prefix: "a\nb" at info level gives "14:05:09 [I]
// a" and "14:05:09 [I] b".
QStringList plainLines(LogLevel level, const QString &message, std::chrono::system_clock::time_point time) {
    const QString prefix = timeOfDay(time) + QStringLiteral(" [") + levelLetter(level) + QStringLiteral("] ");
    QStringList lines;
    for (const QString &line : message.split(QLatin1Char('\n'))) lines << prefix + line;
    return lines;
}

// Ignores case and surrounding blanks, so " WARN " gives warning. Other names, "fatal" among them,
// give nothing and leave the choice to the caller.
std::optional<LogLevel> levelFromName(const QString &name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("trace")) return LogLevel::trace;
    if (n == QLatin1String("debug")) return LogLevel::debug;
    if (n == QLatin1String("info")) return LogLevel::info;
    if (n == QLatin1String("warning") || n == QLatin1String("warn")) return LogLevel::warning;
    if (n == QLatin1String("error")) return LogLevel::error;
    return std::nullopt;
}

QString oneLine(const QString &outside) {
    return QString::fromStdString(platform::escapeControls(outside.toStdString(), platform::LineBreaks::escape));
}

// Keeps the first character and everything from the last "@": "anna@host" becomes "a***@host" and
// "@host" becomes "***@host". Text without "@" is hidden completely.
QString maskedEmail(const QString &email) {
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return QStringLiteral("***");
    return (at > 0 ? email.left(1) : QString()) + QStringLiteral("***") + email.mid(at);
}

QStringList cleanLines(const QStringList &lines) {
    QStringList out;
    for (QString line : lines) {
        // Colour codes go first because the two patterns below are anchored to the start of the
        // line, where a coloured line has its escape sequence.
        line.remove(ansiRe());
        if (decorationRe().match(line).hasMatch()) continue;
        const auto prefix = prefixRe().match(line);
        // The level mark stays: "│ 💡 hi" is stored as "💡 hi".
        if (prefix.hasMatch()) line.remove(prefix.capturedStart(), prefix.capturedLength());
        if (line.trimmed().isEmpty()) continue;
        out << line;
    }
    return out;
}

} // namespace logformat

// ---------------------------------------------------------------------------------
// The spdlog sink: console output and the buffer

namespace {

// The default takes in critical, which completes the round trip with toSpdlog for all six levels.
LogLevel fromSpdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return LogLevel::trace;
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    case spdlog::level::warn: return LogLevel::warning;
    case spdlog::level::err: return LogLevel::error;
    default: return LogLevel::fatal;
    }
}

spdlog::level::level_enum toSpdlog(LogLevel level) {
    switch (level) {
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warning: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::fatal: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// Lines below warning level written to a file or pipe reach it once the event loop has
// finished its current pass: one write for a burst of lines, and none left in the
// stream's buffer for as long as nothing else is logged.
void flushStandardOutputSoon() {
    static std::atomic_bool pending{false};
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no event loop to run the timer, so the flush happens
    // at once.
    if (!app) {
        std::fflush(stdout);
        return;
    }
    // A flush is already queued and will cover this line as well, so a burst of messages creates
    // one timer.
    if (pending.exchange(true)) return;
    // The flag is cleared when the timer fires, so the next line written can queue a new flush.
    QTimer::singleShot(0, app, [] {
        pending = false;
        std::fflush(stdout);
    });
}

// Everything in App logs from the one UI thread, so the sink takes no lock.
class BufferedOutput final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    // When set, receives each printed line without a line break, and standard output is left
    // alone.
    std::function<void(const std::string &)> console;
    // Limits the console only; the buffer receives lower levels too.
    LogLevel consoleLevel = LogLevel::info;
    ConsoleStyle style = ConsoleStyle::boxed;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override {
        const LogLevel level = fromSpdlog(msg.level);
        const QString message = QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));
        // Built even for the plain style and for messages the console leaves out, because the
        // buffered copy is derived from these lines.
        const QStringList lines = logformat::boxedLines(level, message);
        // Relies on the enumerators of LogLevel being ordered by rising severity.
        if (level >= consoleLevel) {
            const QStringList shown = style == ConsoleStyle::boxed ? lines
                                                                   : logformat::plainLines(level, message, msg.time);
            if (console) {
                for (const QString &line : shown) console(line.toStdString());
            } else {
                for (const QString &line : shown) {
                    const QByteArray bytes = line.toUtf8() + '\n';
                    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
                }
                // Warnings and errors reach a file or pipe at once; lower levels at the
                // end of the event loop's pass (a flush per message costs a write each).
                if (level >= LogLevel::warning) std::fflush(stdout);
                else flushStandardOutputSoon();
            }
        }
        const QStringList cleaned = logformat::cleanLines(lines);
        // An empty trace message has no mark, so its line is a bare bar that the cleaning drops.
        // Nothing is left then, and no entry is added.
        if (!cleaned.isEmpty()) LogBuffer::instance().add(level, cleaned.join(QLatin1Char('\n')));
    }
    void flush_() override {
        if (!console) std::fflush(stdout);
    }
};

} // namespace

struct AppLogger::Impl {
    // Declared before the logger, which is constructed from it; members are initialised in this
    // order. Keeping the typed pointer lets the settings below reach the sink directly.
    std::shared_ptr<BufferedOutput> sink = std::make_shared<BufferedOutput>();
    spdlog::logger logger{"app", sink};
};

AppLogger::AppLogger(std::function<void(const std::string &line)> console) : d(std::make_unique<Impl>()) {
    d->sink->console = std::move(console);
    // Every event passes into the buffer, whatever the build mode; only the console
    // leaves debug lines out unless asked for.
    d->logger.set_level(spdlog::level::trace);
    d->sink->set_level(spdlog::level::trace);
    // An unset or unknown value leaves the info default in place.
    if (const auto level = logformat::levelFromName(qEnvironmentVariable("QELM_LOG_LEVEL"))) d->sink->consoleLevel = *level;
    // Box drawing and colour codes only make sense to a terminal.
    d->sink->style = ::isatty(STDOUT_FILENO) ? ConsoleStyle::boxed : ConsoleStyle::plain;
}

// Defined here, where Impl is a complete type, as the owning pointer needs that to delete it.
AppLogger::~AppLogger() = default;

void AppLogger::log(LogLevel level, const QString &message) {
    // Outside text inside a message (the core's output, a panel's answer) sends no
    // sequence to the terminal and rewrites nothing already written there: colour codes
    // go (as the buffered copy drops them anyway), other control characters are escaped.
    QString plain = message;
    // Has to come before the escaping, which would turn the escape character into visible text
    // that the pattern no longer recognises.
    plain.remove(logformat::ansiRe());
    const std::string text = platform::escapeControls(plain.toStdString(), platform::LineBreaks::keep);
    // The text is passed as a finished string and not as a format, so braces in a message are
    // printed as they are.
    d->logger.log(toSpdlog(level), spdlog::string_view_t(text.data(), text.size()));
}

void AppLogger::debug(const QString &m) { log(LogLevel::debug, m); }
void AppLogger::info(const QString &m) { log(LogLevel::info, m); }
void AppLogger::warning(const QString &m) { log(LogLevel::warning, m); }
void AppLogger::error(const QString &m) { log(LogLevel::error, m); }

// Takes effect from the next message; what the buffer collects does not change.
void AppLogger::setConsoleLevel(LogLevel level) { d->sink->consoleLevel = level; }
LogLevel AppLogger::consoleLevel() const { return d->sink->consoleLevel; }
void AppLogger::setConsoleStyle(ConsoleStyle style) { d->sink->style = style; }
ConsoleStyle AppLogger::consoleStyle() const { return d->sink->style; }

// Created on the first call and shared from then on, so its level and style settings apply to
// every caller.
AppLogger &appLogger() {
    static AppLogger logger;
    return logger;
}
