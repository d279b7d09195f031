// The logger's console block, the cleaned buffer entries, the 500-entry ring and its
// two exports.
#include "services/app_logger.h"
#include "support/gzip.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Sends messages through a logger and checks both places they reach: the console lines, caught in
// a list by the logger's callback, and the entries of the process-wide LogBuffer. A console block
// is framed and coloured, while the buffered copy is the same text after cleaning, with its mark
// but without frame or colour. Because the buffer is shared, the fixture empties it around each
// test and the counts start from zero. Some tests skip the logger and call the logformat functions
// or LogBuffer::add directly. The last test uses appLogger() itself and swaps standard output for
// a pipe, so it must put the stream back at its end.
const QString kTop = QStringLiteral("┌") + QString(119, QChar(0x2500));
// One corner and 119 dashes make 120 characters, the width the first test checks on the top
// border.
const QString kBottom = QStringLiteral("└") + QString(119, QChar(0x2500));

// Starts a 256-colour foreground and resets it at the end of the same line, so no colour runs on
// into the next. For 12 the line opens with ESC[38;5;12m.
QString coloured(int colour, const QString &line) {
    return QStringLiteral("\x1B[38;5;%1m").arg(colour) + line + QStringLiteral("\x1B[0m");
}

// Builds the instant from local time, as timeStr() is expected to give local hours; the results
// then hold in whatever time zone the tests run.
std::chrono::system_clock::time_point localTime(int h, int m, int s, int ms = 0) {
    const QDateTime dt(QDate(2024, 3, 1), QTime(h, m, s, ms), Qt::LocalTime);
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
}

// Pairs a private AppLogger with the shared LogBuffer. The console level and style belong to that
// logger, so changing them in one test leaves the next alone.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Entries left by code that ran earlier in the process would upset the exact counts below.
        LogBuffer::instance().clear();
        // The terminal's form with every level, unless a test says otherwise.
        logger.setConsoleLevel(LogLevel::trace);
        logger.setConsoleStyle(ConsoleStyle::boxed);
    }
    void TearDown() override { LogBuffer::instance().clear(); }
    // Needs at least one entry, since last() may not be called on an empty list.
    QString lastMessage() const { return LogBuffer::instance().entries().last().message; }
    // Declared before the logger, whose callback writes into it, so it is built first and
    // destroyed last.
    QStringList console;
    // A logger of the test's own, writing its console lines into `console`.
    AppLogger logger{[this](const std::string &line) { console.push_back(QString::fromStdString(line)); }};
};

} // namespace

TEST_F(LoggerTest, ConsoleBlockPerLevel) {
    struct Case {
        // A pointer to the level's own method, so that one loop can run the same checks on all
        // four.
        void (AppLogger::*call)(const QString &);
        QString mark;
        int colour; // 0: no colour
        LogLevel level;
    };
    const std::vector<Case> cases = {
        {&AppLogger::debug, QStringLiteral("🐛"), 0, LogLevel::debug},
        {&AppLogger::info, QStringLiteral("💡"), 12, LogLevel::info},
        {&AppLogger::warning, QStringLiteral("\u26A0\uFE0F"), 208, LogLevel::warning},
        {&AppLogger::error, QStringLiteral("⛔"), 196, LogLevel::error},
    };
    // The console list is emptied on each pass but the buffer is not, which is why four entries
    // are expected after the loop.
    for (const Case &c : cases) {
        console.clear();
        (logger.*c.call)(QStringLiteral("[API] entered offline mode"));
        QStringList expected = {kTop, QStringLiteral("│ ") + c.mark + QStringLiteral(" [API] entered offline mode"),
                                kBottom};
        // The colour wraps each line on its own, borders included: an info block is three lines,
        // each with its own start and reset. Debug has colour 0 and stays bare.
        if (c.colour)
            for (QString &l : expected) l = coloured(c.colour, l);
        EXPECT_EQ(console, expected) << c.mark.toStdString();
        EXPECT_EQ(kTop.size(), 120);
        const LogEntry entry = LogBuffer::instance().entries().last();
        EXPECT_EQ(entry.level, c.level);
        // The buffered text keeps the mark but has lost the borders, the leading bar and the
        // colour.
        EXPECT_EQ(entry.message, c.mark + QStringLiteral(" [API] entered offline mode"));
    }
    EXPECT_EQ(LogBuffer::instance().entries().size(), 4);
}

TEST_F(LoggerTest, PlainConsoleHasNoBoxNoColourAndOneLinePerMessageLine) {
    logger.setConsoleStyle(ConsoleStyle::plain);
    logger.error(QStringLiteral("[Core] start failed\nsecond │ line"));
    // Two message lines give two console lines, without the two border lines a box would add. The
    // assertion stops the test before console[1] could be read out of range.
    ASSERT_EQ(console.size(), 2);
    const QRegularExpression first(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\[E\\] \\[Core\\] start failed$"));
    EXPECT_TRUE(first.match(console[0]).hasMatch()) << console[0].toStdString();
    // The second line has the level letter too, and the bar inside the message stays. That is why
    // the loop below looks for corners only and not for the bar.
    EXPECT_TRUE(console[1].endsWith(QStringLiteral(" [E] second │ line"))) << console[1].toStdString();
    for (const QString &line : console) {
        EXPECT_FALSE(line.contains(QChar(0x1B)));
        EXPECT_FALSE(line.contains(QStringLiteral("┌")) || line.contains(QStringLiteral("└")));
    }
    // The buffer keeps the same text whichever form the console has.
    EXPECT_EQ(lastMessage(), QStringLiteral("⛔ [Core] start failed\n⛔ second │ line"));
}

// The console count moves in blocks of three: 0 while debug is held back, 3 after the info, 6 once
// debug is let through, and still 6 when a warning falls below the error level. The buffer takes
// all four messages.
TEST_F(LoggerTest, ConsoleLevelHoldsBackLowerLevelsButTheBufferKeepsThem) {
    logger.setConsoleLevel(LogLevel::info);
    logger.debug(QStringLiteral("hidden"));
    EXPECT_TRUE(console.isEmpty());
    logger.info(QStringLiteral("shown"));
    EXPECT_EQ(console.size(), 3);
    logger.setConsoleLevel(LogLevel::debug);
    logger.debug(QStringLiteral("now shown"));
    EXPECT_EQ(console.size(), 6);
    logger.setConsoleLevel(LogLevel::error);
    logger.warning(QStringLiteral("hidden again"));
    EXPECT_EQ(console.size(), 6);
    const auto entries = LogBuffer::instance().entries();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].message, QStringLiteral("🐛 hidden"));
    EXPECT_EQ(entries[3].message, QStringLiteral("\u26A0\uFE0F hidden again"));
}

TEST_F(LoggerTest, LevelNamesOfTheEnvironmentSwitch) {
    // Case and surrounding spaces don't matter, and "warn" and "warning" mean the same level. An
    // empty or unknown name gives no level instead of a default, so the caller can tell that
    // nothing valid was set.
    const std::vector<std::pair<QString, std::optional<LogLevel>>> cases = {
        {QStringLiteral("debug"), LogLevel::debug},   {QStringLiteral(" DEBUG "), LogLevel::debug},
        {QStringLiteral("trace"), LogLevel::trace},   {QStringLiteral("info"), LogLevel::info},
        {QStringLiteral("warn"), LogLevel::warning},  {QStringLiteral("Warning"), LogLevel::warning},
        {QStringLiteral("error"), LogLevel::error},   {QString(), std::nullopt},
        {QStringLiteral("verbose"), std::nullopt},    {QStringLiteral("1"), std::nullopt},
    };
    for (const auto &[name, level] : cases) EXPECT_EQ(logformat::levelFromName(name), level) << name.toStdString();
}

TEST_F(LoggerTest, EmailsAreMaskedForLogLines) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("user@example.com"), QStringLiteral("u***@example.com")},
        {QStringLiteral("a@b@example.com"), QStringLiteral("a***@example.com")},
        {QStringLiteral("@example.com"), QStringLiteral("***@example.com")},
        {QStringLiteral("not-an-address"), QStringLiteral("***")},
        {QString(), QStringLiteral("***")},
    };
    for (const auto &[email, masked] : cases) EXPECT_EQ(logformat::maskedEmail(email), masked) << email.toStdString();
}

TEST_F(LoggerTest, TraceAndFatalMarksOfThePrinter) {
    // Index 1 is the text line between the borders. Trace has no mark, but the space that follows
    // a mark is still written, hence two spaces after the bar.
    EXPECT_EQ(logformat::boxedLines(LogLevel::trace, QStringLiteral("x")).at(1),
              coloured(244, QStringLiteral("│  x")));
    // Cleaning takes away the bar and one space, so the second space stays in the entry.
    EXPECT_EQ(logformat::cleanLines(logformat::boxedLines(LogLevel::trace, QStringLiteral("x"))),
              QStringList{QStringLiteral(" x")});
    EXPECT_EQ(logformat::cleanLines(logformat::boxedLines(LogLevel::fatal, QStringLiteral("x"))),
              QStringList{QStringLiteral("👾 x")});
}

TEST_F(LoggerTest, MessageTextSurvivesCleaning) {
    struct Case {
        QString message;
        QString entry;
    };
    // Each message comes back behind the info mark and one space. Three spaces therefore become
    // four after the mark, and an empty message still leaves a mark and a space.
    const std::vector<Case> cases = {
        // The mark survives the blank-line test.
        {QString(), QStringLiteral("💡 ")},
        {QStringLiteral("   "), QStringLiteral("💡    ")},
        // Box characters of the message itself are kept; only the printer's "│ " goes.
        {QStringLiteral("│ inside"), QStringLiteral("💡 │ inside")},
        {QStringLiteral("────────"), QStringLiteral("💡 ────────")},
        {QStringLiteral("┌──┐"), QStringLiteral("💡 ┌──┐")},
        {QStringLiteral("|"), QStringLiteral("💡 |")},
        {QStringLiteral("+-+-"), QStringLiteral("💡 +-+-")},
        // Colour codes inside a message are removed from the buffered copy.
        {QStringLiteral("\x1B[31mred\x1B[0m text"), QStringLiteral("💡 red text")},
        // Curly braces are not a format string.
        {QStringLiteral("{} {0} {:>5}"), QStringLiteral("💡 {} {0} {:>5}")},
        {QStringLiteral("节点获取 ✓"), QStringLiteral("💡 节点获取 ✓")},
    };
    for (const Case &c : cases) {
        logger.info(c.message);
        EXPECT_EQ(lastMessage(), c.entry) << c.message.toStdString();
    }
    // One entry for each message, so neither the empty text nor those made only of box characters
    // were dropped as blank lines or borders.
    EXPECT_EQ(LogBuffer::instance().entries().size(), int(cases.size()));
}

TEST_F(LoggerTest, MultiLineMessageIsOneEntry) {
    logger.warning(QStringLiteral("first\nsecond\n\nfourth"));
    const QString w = QStringLiteral("\u26A0\uFE0F ");
    ASSERT_EQ(LogBuffer::instance().entries().size(), 1);
    // The mark is repeated on each line, and the blank third line is kept as a mark and a space.
    EXPECT_EQ(lastMessage(), w + "first\n" + w + "second\n" + w + "\n" + w + "fourth");
    // Two borders and four text lines.
    EXPECT_EQ(console.size(), 6);

    const QString exported = LogBuffer::instance().exportText();
    const QStringList lines = exported.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5); // four lines and the empty text after the last "\n"
    // Time and letter stand only before the first line of an entry; the lines after it begin with
    // the mark, as the next checks show.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\[W\\] ")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], w + "second");
    EXPECT_EQ(lines[3], w + "fourth");
    EXPECT_EQ(lines[4], QString());
}

// Outside text in a message can neither drive the terminal nor start a line of its own:
// the logger escapes every control character but a message's own line breaks, and
// logformat::oneLine escapes those too.
TEST_F(LoggerTest, ControlCharactersOfOutsideTextAreEscaped) {
    struct Case {
        QString message;
        QString entry;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("a\rforged"), QStringLiteral("💡 a\\rforged")},
        {QStringLiteral("\x1B]0;title\x07\x1B[2J"), QStringLiteral("💡 \\x1B]0;title\\x07\\x1B[2J")},
        {QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("del\x7F"), QStringLiteral("💡 tab\\tnul\\x00del\\x7F")},
        {QStringLiteral("next\u0085line\u2028sep\u2029par"), QStringLiteral("💡 next\\u0085line\\u2028sep\\u2029par")},
        {QStringLiteral("[Node] ") + logformat::oneLine(QStringLiteral("hk\n12:00:00 [E] forged\r\n")),
         QStringLiteral("💡 [Node] hk\\n12:00:00 [E] forged\\r\\n")},
    };
    for (const Case &c : cases) {
        console.clear();
        logger.info(c.message);
        EXPECT_EQ(lastMessage(), c.entry) << c.message.toStdString();
        // The console lines are checked as well as the buffer, because they are what a terminal
        // would act on.
        for (const QString &line : console)
            for (const QChar ch : line)
                EXPECT_TRUE(ch.unicode() >= 0x20 || ch == QChar(0x1B)) << line.toStdString(); // the printer's own colour
    }
    // Each entry adds exactly one line break to the export, so no message has begun a second line.
    EXPECT_EQ(LogBuffer::instance().exportText().count(QLatin1Char('\n')), int(cases.size()));
}

TEST_F(LoggerTest, RingKeepsTheLast500) {
    // One more than the ring holds: "1" is pushed out and "2" becomes the oldest.
    for (int i = 1; i <= 501; ++i) logger.debug(QString::number(i));
    const auto entries = LogBuffer::instance().entries();
    ASSERT_EQ(entries.size(), 500);
    EXPECT_EQ(entries.first().message, QStringLiteral("🐛 2"));
    EXPECT_EQ(entries.last().message, QStringLiteral("🐛 501"));
    // Added straight to the buffer, so the texts have no mark. After 1200 additions the last 500
    // are 701 to 1200.
    for (int i = 502; i <= 1200; ++i) LogBuffer::instance().add(LogLevel::info, QString::number(i));
    EXPECT_EQ(LogBuffer::instance().entries().size(), 500);
    EXPECT_EQ(LogBuffer::instance().entries().first().message, QStringLiteral("701"));
}

TEST_F(LoggerTest, ExportFormat) {
    auto &buffer = LogBuffer::instance();
    EXPECT_EQ(buffer.exportText(), QString());
    buffer.add(LogLevel::debug, QStringLiteral("d"));
    buffer.add(LogLevel::info, QStringLiteral("i"));
    buffer.add(LogLevel::warning, QStringLiteral("w"));
    buffer.add(LogLevel::error, QStringLiteral("e"));
    buffer.add(LogLevel::trace, QStringLiteral("t"));
    buffer.add(LogLevel::fatal, QStringLiteral("f"));
    // The expected text takes its times from these entries, since add() stamps them itself and the
    // test cannot know them beforehand.
    const auto entries = buffer.entries();
    QString expected;
    // Trace and fatal have no letter of their own in the export and both show as "?".
    const char *letters[] = {"D", "I", "W", "E", "?", "?"};
    const char *texts[] = {"d", "i", "w", "e", "t", "f"};
    for (int i = 0; i < 6; ++i)
        expected += entries[i].timeStr() + " [" + letters[i] + "] " + texts[i] + "\n";
    EXPECT_EQ(buffer.exportText(), expected);
}

TEST_F(LoggerTest, CompressedExportDecodesToTheTextExport) {
    auto &buffer = LogBuffer::instance();
    // An empty buffer gives no value at all, not the compressed form of an empty text.
    EXPECT_EQ(buffer.exportCompressed(), std::nullopt);

    logger.info(QStringLiteral("[Startup] signed out, API: pending, 12 ms"));
    logger.error(QStringLiteral("多行\n第二行"));
    // Many similar lines make the size check at the end meaningful, as a very short text can grow
    // under gzip. The 302 entries still fit in the ring, so none is lost.
    for (int i = 0; i < 300; ++i) logger.debug(QStringLiteral("line %1").arg(i));
    const auto packed = buffer.exportCompressed();
    ASSERT_TRUE(packed.has_value());
    EXPECT_FALSE(packed->contains(QLatin1Char('\n')));
    // With this option a character outside the alphabet gives an empty result instead of being
    // skipped, and the size check below then fails.
    const QByteArray bytes = QByteArray::fromBase64(packed->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A gzip header alone takes 10 bytes, so a result that holds data must be longer.
    ASSERT_GT(bytes.size(), 10);
    // gzip member header: magic, deflate.
    EXPECT_EQ(uchar(bytes[0]), 0x1f);
    EXPECT_EQ(uchar(bytes[1]), 0x8b);
    EXPECT_EQ(uchar(bytes[2]), 8);
    EXPECT_EQ(gunzip(bytes).toStdString(), buffer.exportText().toStdString());
    // Compares the gzip bytes before Base64, which makes them about a third longer.
    EXPECT_LT(bytes.size(), buffer.exportText().toUtf8().size());
}

TEST_F(LoggerTest, BufferWithEntriesNeverCompressesToNothing) {
    // Even an entry whose text is blank exports a time and a letter.
    LogBuffer::instance().add(LogLevel::info, QStringLiteral(" "));
    EXPECT_TRUE(LogBuffer::instance().exportCompressed().has_value());
}

TEST_F(LoggerTest, TimeOfDayIsTwoDigitsEach) {
    EXPECT_EQ((LogEntry{localTime(9, 5, 3), LogLevel::info, {}}.timeStr()), QStringLiteral("09:05:03"));
    EXPECT_EQ((LogEntry{localTime(21, 0, 0), LogLevel::info, {}}.timeStr()), QStringLiteral("21:00:00"));
    // Milliseconds are cut off, not rounded: 59.999 seconds stays 59 and does not become the next
    // minute.
    EXPECT_EQ((LogEntry{localTime(0, 0, 59, 999), LogLevel::info, {}}.timeStr()), QStringLiteral("00:00:59"));
}

TEST_F(LoggerTest, ClearAndCopies) {
    logger.info(QStringLiteral("one"));
    // entries() hands out a snapshot: it still holds one entry after a second message and after
    // clear().
    const auto before = LogBuffer::instance().entries();
    logger.info(QStringLiteral("two"));
    EXPECT_EQ(before.size(), 1);
    LogBuffer::instance().clear();
    EXPECT_TRUE(LogBuffer::instance().entries().isEmpty());
    EXPECT_EQ(LogBuffer::instance().exportText(), QString());
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before.first().message, QStringLiteral("💡 one"));
}

// Standard output a pipe (a service manager, a parent process reading the log): an info
// line with nothing logged after it reaches the pipe once the event loop has run, not
// only when a later warning or the exit flushes the stream's buffer.
TEST(LoggerPipe, InfoLineReachesAPipeWithoutALaterWarning) {
    int ends[2];
    // ends[0] is the reading side and ends[1] the writing side. Reading is made non-blocking, so a
    // poll before the line has arrived returns at once instead of hanging the test.
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    // Text already waiting in the stream must go to the real output before the descriptor is
    // switched, or it would end up in the pipe.
    std::fflush(stdout);
    // Keeps the real output open under another number, as dup2 closes the old descriptor 1.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    // Fully buffered, as the C library makes it for a pipe.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    const LogLevel savedLevel = appLogger().consoleLevel();
    // The process-wide logger may be set to hold info lines back, so its level is lowered here and
    // restored below.
    appLogger().setConsoleLevel(LogLevel::info);

    appLogger().info(QStringLiteral("the last line before a quiet spell"));
    QByteArray read;
    waitUntil([&] {
        char chunk[4096];
        const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        // An empty pipe makes read() return -1, which counts as nothing yet. Chunks are collected
        // across polls because the line may arrive in pieces.
        if (n > 0) read.append(chunk, n);
        return read.contains("the last line before a quiet spell");
    });

    appLogger().setConsoleLevel(savedLevel);
    // Flushed while the pipe is still in place and its reading side open, so leftovers do not
    // reach the real output or hit a closed pipe.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
    // Comes after the descriptor is restored, so isatty() asks about the real output: line
    // buffering for a terminal, full buffering otherwise.
    std::setvbuf(stdout, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
}
