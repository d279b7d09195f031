// The App-side helper client against a fake helper socket, fake system tools and a
// temporary system root.
#include "fake_helper_socket.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/os/admin_prompt.h"
#include "services/singbox/singbox_daemon.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A file that can't be opened reads as empty text, so toolCall() finds no call when no tool has
// written to the log yet.
QString readAll(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Creates missing parent folders and replaces old content. The QFile closes when the function
// returns, so a shell or helper started next sees the whole content.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Undoes the fake tool recorder's escaping of one argument.
QString unescapeArg(const QString &a) {
    QString out;
    for (int i = 0; i < a.size(); ++i) {
        // An escape is consumed as a pair, so an escaped backslash can't join the letter after it:
        // the four characters a, \, \, n give a, \, n and not a newline. A backslash at the very
        // end has no partner and is kept as it stands.
        if (a[i] == '\\' && i + 1 < a.size()) {
            const QChar n = a[++i];
            out += n == 't' ? QChar('\t') : n == 'n' ? QChar('\n') : n;
        } else {
            out += a[i];
        }
    }
    return out;
}

// Fixture that keeps the client away from the real system: system root, tool scripts, tool log and
// assets lie in one temporary folder, and the time limits run on a stepped clock. The fake helper
// is silent until a test calls listen().
class DaemonClient : public AppTest {
protected:
    void SetUp() override {
        // The client keeps static state such as cachedAvailable, which would otherwise pass from
        // one test to the next; it is reset here and again in TearDown().
        SingboxDaemon::resetForTesting();
        // Saved before the fake tools go in front of it. TearDown() restores it, and the tests
        // that fake pkexec alone build their own PATH from this value.
        m_oldPath = qgetenv("PATH");
        QDir().mkpath(root() + "/var/run");
        QDir().mkpath(scriptDir());
        qputenv("QELM_SYSTEM_ROOT", root().toUtf8());
        // The fakes come first, so a command looked up by name finds a fake one where it exists
        // and the system's tool otherwise.
        qputenv("PATH", QByteArray(QELM_FAKE_TOOLS_DIR) + ":" + m_oldPath);
        qputenv("FAKE_TOOLS_LOG", toolsLog().toUtf8());
        qputenv("FAKE_TOOLS_SCRIPT", scriptDir().toUtf8());
        platform::AppPaths::setAssetsDirectoryForTesting(m_dir.path() + "/assets");
        // Constructing the server only clears a leftover socket at this path and does not listen
        // yet, which is how the tests get a missing helper.
        server = std::make_unique<FakeHelperSocket>(SingboxDaemon::_socketPath());
    }
    void TearDown() override {
        // Closes the socket while its temporary folder still exists; m_dir is removed only when
        // the fixture is destroyed.
        server.reset();
        SingboxDaemon::resetForTesting();
        platform::AppPaths::setAssetsDirectoryForTesting({});
        qputenv("PATH", m_oldPath);
        qunsetenv("QELM_SYSTEM_ROOT");
        qunsetenv("FAKE_TOOLS_LOG");
        qunsetenv("FAKE_TOOLS_SCRIPT");
    }

    // The failure text of a task, or "" when it succeeded; the program's waits pass as
    // they come.
    template<typename T>
    std::string failureOf(QCoro::Task<T> task) {
        // The task's own result is dropped, so this serves calls that are expected to throw. An
        // empty string means that nothing was thrown.
        try {
            clock.run(std::move(task));
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    }

    // The blank in the folder name is deliberate test data: a script that forgets to quote a path
    // below this root splits it into two words and misses the file.
    QString root() const { return m_dir.path() + "/sys root"; }
    QString toolsLog() const { return m_dir.path() + "/tools.log"; }
    QString scriptDir() const { return m_dir.path() + "/script"; }
    // Tells a fake tool how to behave through a file named tool.kind, for example pkexec.exit
    // holding 126. The setting lasts until it is overwritten or deleted, so a loop over cases has
    // to write each kind it uses in every round.
    void script(const QString &tool, const QString &kind, const QByteArray &text) {
        writeFile(scriptDir() + "/" + tool + "." + kind, text);
    }
    // Gives the first logged call of the tool, name included, or an empty list if it never ran.
    // Later calls are ignored, so a test that probes repeatedly must delete the log between
    // rounds.
    QStringList toolCall(const QString &tool) const {
        for (const QString &line : readAll(toolsLog()).split('\n', Qt::SkipEmptyParts)) {
            // Split first and unescape afterwards: a tab inside an argument is logged as an
            // escape, and undoing that earlier would break the argument in two.
            QStringList words = line.split('\t');
            if (words.first() != tool) continue;
            for (QString &w : words) w = unescapeArg(w);
            return words;
        }
        return {};
    }

    SteppedClock clock;
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    std::unique_ptr<FakeHelperSocket> server;
};

} // namespace

TEST_F(DaemonClient, RequestsAreOneCompactLineAndRepliesAreRead) {
    ASSERT_TRUE(server->listen());
    // Answers by command, so the results of stop() and isCoreRunning() must come from the
    // "graceful" and "running" fields and not merely from "ok".
    server->responder = [](const QByteArray &req) -> std::optional<QByteArray> {
        const json r = json::parse(req.toStdString());
        const std::string cmd = r["cmd"];
        if (cmd == "stop") return QByteArray(R"({"ok":true,"graceful":true})");
        if (cmd == "status") return QByteArray(R"({"ok":true,"running":true})");
        return QByteArray(R"({"ok":true})");
    };
    // The blank and the quotes in the path show that it is escaped as JSON; a raw quote would end
    // the string early.
    clock.run(SingboxDaemon::start("/tmp/a dir/config \"x\".json"));
    EXPECT_TRUE(clock.run(SingboxDaemon::stop()));
    clock.run(SingboxDaemon::reload());
    EXPECT_TRUE(clock.run(SingboxDaemon::isCoreRunning()));
    // Compared byte for byte, so added blanks or another key order would fail here even though the
    // JSON would mean the same.
    EXPECT_EQ(server->requests,
              (QList<QByteArray>{R"({"cmd":"start","config":"/tmp/a dir/config \"x\".json"})", R"({"cmd":"stop"})",
                                 R"({"cmd":"reload"})", R"({"cmd":"status"})"}));
    // Four requests over four connections: the client opens a new one for each request, which
    // suits a helper that closes after its reply.
    EXPECT_EQ(server->connections, 4);

    server->replyWith(R"({"ok":true,"graceful":false})");
    EXPECT_FALSE(clock.run(SingboxDaemon::stop()));
    // A string is not accepted in place of a boolean: "yes" counts as not running and raises no
    // error.
    server->replyWith(R"({"ok":true,"running":"yes"})");
    EXPECT_FALSE(clock.run(SingboxDaemon::isCoreRunning()));
}

TEST_F(DaemonClient, FailedRepliesBecomeFailures) {
    ASSERT_TRUE(server->listen());
    struct Case {
        QByteArray reply;
        std::string failure;
    };
    // The helper's "error" text is passed on when there is one, otherwise a general text stands
    // in. "ok" has to be the boolean true, so the string "true" fails as well. Valid JSON that is
    // not an object is reported as malformed before any field is looked at.
    const std::vector<Case> cases = {
        {R"({"ok":false,"error":"core not running"})", "Exception: core not running"},
        {R"({"ok":false})", "Exception: daemon error"},
        {R"({"ok":"true"})", "Exception: daemon error"},
        {R"([1,2])", "Exception: daemon returned malformed response"},
        {"42", "Exception: daemon returned malformed response"},
        {"\"text\"", "Exception: daemon returned malformed response"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        server->replyWith(c.reply);
        EXPECT_EQ(failureOf(SingboxDaemon::reload()), c.failure);
    }
    // Not JSON, or not UTF-8: a format failure, not a helper message.
    server->replyWith("{not json");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // parser's own wording after the prefix is left open.
    EXPECT_EQ(failureOf(SingboxDaemon::reload()).rfind("FormatException", 0), 0u);
    // The byte ff can't occur in UTF-8. The line would otherwise be a good reply, so the failure
    // has to come from decoding the text.
    server->replyWith("{\"ok\":true,\"x\":\"\xff\"}");
    EXPECT_EQ(failureOf(SingboxDaemon::reload()), "FormatException: Invalid UTF-8 byte");
    // A reply line cut off by the end of the connection still counts.
    server->noNewline = true;
    server->replyWith(R"({"ok":true,"running":true})");
    EXPECT_TRUE(clock.run(SingboxDaemon::isCoreRunning()));
    server->noNewline = false;
    // The daemon closes without a reply (as after a refused peer check).
    server->responder = [](const QByteArray &) { return std::optional<QByteArray>(); };
    // The same closed connection shows up in two ways: an action such as start() throws, while the
    // two questions about state below turn the failure into false.
    EXPECT_EQ(failureOf(SingboxDaemon::start("/c.json")), "Bad state: No element");
    EXPECT_FALSE(clock.run(SingboxDaemon::isCoreRunning()));
    EXPECT_FALSE(clock.run(SingboxDaemon::isAvailable()));
}

// Nothing listens at the socket path here. Actions must fail with some text, which may differ
// between systems and is not compared, and the questions answer false without throwing.
TEST_F(DaemonClient, NoDaemonFailsAtOnce) {
    EXPECT_FALSE(failureOf(SingboxDaemon::start("/c.json")).empty());
    EXPECT_FALSE(clock.run(SingboxDaemon::isCoreRunning()));
    EXPECT_FALSE(clock.run(SingboxDaemon::isCoreOutdated()));
    EXPECT_FALSE(clock.run(SingboxDaemon::isAvailable(true)));
}

// Measures each limit to the millisecond on the stepped clock: one millisecond before it the call
// must still be open, at the limit it must be over. For start() that is 14.999 s and 15 s, with no
// real waiting.
TEST_F(DaemonClient, EachRequestHasItsOwnTimeLimit) {
    ASSERT_TRUE(server->listen());
    server->neverReply = true;
    struct Case {
        const char *what;
        std::function<QCoro::Task<void>()> call;
        std::chrono::milliseconds limit;
    };
    // The entries that return bool are wrapped in small coroutines that drop the value, so that
    // all of them fit one Task<void> signature. A stop at exit passes its own limit of 3 s.
    const std::vector<Case> cases = {
        {"start", [] { return SingboxDaemon::start("/c.json"); }, 15s},
        {"reload", [] { return SingboxDaemon::reload(); }, 10s},
        {"stop at exit", []() -> QCoro::Task<void> { co_await SingboxDaemon::stop(3s); }, 3s},
        {"status", []() -> QCoro::Task<void> { co_await SingboxDaemon::isCoreRunning(); }, 3s},
        {"availability", []() -> QCoro::Task<void> { co_await SingboxDaemon::isAvailable(true); }, 1500ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Asked, and no answer: the limit counts from now.
        const int asked = int(server->requests.size());
        // The request count is taken before this line because the request may go out as soon as
        // the call begins.
        Running<void> call(c.call());
        // Both conditions matter: the server must have the request and the client must already be
        // waiting on this very limit. Moving the clock earlier would use up time before the limit
        // had started, and the check one millisecond short of it would be wrong.
        waitUntil([&] { return int(server->requests.size()) > asked && clock.isWaiting(c.limit, SteppedClock::Kind::limit); });
        clock.advance(c.limit - 1ms);
        EXPECT_FALSE(call.over());
        clock.advance(1ms);
        ASSERT_TRUE(call.over());
        std::string failure;
        try {
            call.result();
        } catch (const std::exception &e) {
            failure = e.what();
        }
        // The other two calls turn a time-out into false, so they leave no failure text to look
        // at; for them, ending exactly on time is the whole check.
        if (std::string(c.what) == "start" || std::string(c.what) == "reload" || std::string(c.what) == "stop at exit") {
            EXPECT_NE(failure.find("timed out"), std::string::npos) << failure;
        }
    }
    // A reply slower than the limit is a time-out too.
    server->neverReply = false;
    // The reply delay runs on the same stepped clock. At 4 s it lies beyond both limits used
    // below, 1.5 s and 3 s, so the limit comes first each time.
    server->replyDelayMs = 4000;
    Running<bool> available(SingboxDaemon::isAvailable(true));
    clock.pass(1500ms, SteppedClock::Kind::limit);
    EXPECT_FALSE(available.result());
    Running<bool> running(SingboxDaemon::isCoreRunning());
    clock.pass(3s, SteppedClock::Kind::limit);
    EXPECT_FALSE(running.result());
}

// Follows one cached answer through its life. The request count is the real evidence, since a
// right answer alone would not show whether it came from the cache or from the helper.
TEST_F(DaemonClient, AvailabilityNeedsProtocolOneAndIsCachedBriefly) {
    ASSERT_TRUE(server->listen());
    server->replyWith(R"({"ok":true,"protocol":2,"coreSize":10})");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(clock.run(SingboxDaemon::isAvailable()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SingboxDaemon] protocol mismatch: helper=2, app=1"), std::string::npos) << out;

    // Cached, also when false: nothing is sent within 3 s; force asks again.
    server->replyWith(R"({"ok":true,"protocol":1.7,"coreSize":10})");
    // The helper would now be accepted, yet the earlier false stands. The protocol number is cut
    // to a whole number, 1.7 to 1; rounding would give 2 and the forced question below would fail.
    EXPECT_FALSE(clock.run(SingboxDaemon::isAvailable()));
    EXPECT_EQ(server->requests.size(), 1);
    EXPECT_TRUE(clock.run(SingboxDaemon::isAvailable(true)));
    EXPECT_TRUE(clock.run(SingboxDaemon::isAvailable()));
    // The forced question is the second request. Its answer also replaces the cached one, which is
    // why the plain call after it is true without a third request.
    EXPECT_EQ(server->requests.size(), 2);
    EXPECT_EQ(server->requests.last(), R"({"cmd":"version"})");

    // Until the cache age (3 s) has passed the answer stands; then the helper is asked
    // again.
    clock.advance(3s - 1ms);
    EXPECT_TRUE(clock.run(SingboxDaemon::isAvailable()));
    EXPECT_EQ(server->requests.size(), 2);
    clock.advance(1ms);
    // A reply without a protocol number is a mismatch too, and is logged as null.
    server->replyWith(R"({"ok":true})");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(clock.run(SingboxDaemon::isAvailable()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("protocol mismatch: helper=null, app=1"), std::string::npos);
    EXPECT_EQ(server->requests.size(), 3);
}

TEST_F(DaemonClient, CoreIsOutdatedOnlyWhenBothSizesAreKnownAndDiffer) {
    ASSERT_TRUE(server->listen());
    struct Case {
        QByteArray reply;
        std::optional<qint64> shipped;
        bool outdated;
    };
    // The first two entries share one reply and differ in the shipped size alone. A size of 0
    // counts as unknown, like a missing one, and a failed reply gives false. With no shipped size
    // given, the assets folder is still empty at this point, so there is nothing to compare with.
    const std::vector<Case> cases = {
        {R"({"ok":true,"protocol":1,"coreSize":100})", 100, false},
        {R"({"ok":true,"protocol":1,"coreSize":100})", 200, true},
        {R"({"ok":true,"protocol":1,"coreSize":0})", 200, false},
        {R"({"ok":true,"protocol":1})", 200, false},
        {R"({"ok":true,"protocol":1,"coreSize":100})", std::nullopt, false},
        {R"({"ok":false,"error":"x"})", 200, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        server->replyWith(c.reply);
        EXPECT_EQ(clock.run(SingboxDaemon::isCoreOutdated(c.shipped)), c.outdated);
    }
    // Unless given, the shipped size is the asset core's.
    writeFile(m_dir.path() + "/assets/core/sing-box", QByteArray(150, 'x'));
    server->replyWith(R"({"ok":true,"protocol":1,"coreSize":100})");
    // The asset is 150 bytes and the helper reports 100, so the core counts as outdated without a
    // size being passed in.
    EXPECT_TRUE(clock.run(SingboxDaemon::isCoreOutdated()));
}

namespace {
// The staged helper: writes each of its arguments on a line of the file `words`.
QByteArray wordsHelper(const QString &words) {
    // One argument per line keeps blanks and quotes inside an argument visible, provided no
    // argument holds a newline. The file also serves as proof of a run: if it doesn't exist, the
    // helper was never executed.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + platform::shellQuote(words).toUtf8() + "\n";
}
} // namespace

TEST_F(DaemonClient, InstallRunsCheckedCopiesAndQuotesEveryWord) {
    // Hostile names: quotes, blanks, command substitution and backslashes.
    const QString hostile = m_dir.path() + "/sup'port \"$(touch pwned)\" `touch pwned2` \\ dir";
    // The support folder is where the helper gets staged and is also passed on as an argument, so
    // its hostile name goes through the quoting more than once.
    platform::AppPaths::setSupportDirectoryForTesting(hostile);
    const QString wordsFile = m_dir.path() + "/words";
    writeFile(m_dir.path() + "/assets/helper/rootwarden", wordsHelper(wordsFile));
    const QString core = hostile + "/co're $HOME";
    writeFile(core, "core");
    // The prompt runs the script for real, with the system's tools.
    qputenv("PATH", pathWithFakeTools(m_dir.path() + "/bin", {"pkexec"}, m_oldPath));
    // The presence of this file makes the fake pkexec run the command it is given; without it the
    // fake only records the call and returns the scripted exit code.
    script("pkexec", "exec", "");

    // The helper starts answering only on the sixth look.
    server->replyWith(R"({"ok":true,"protocol":1,"coreSize":4})");
    // Starts from a fresh false in the cache, so the true expected after the install must come
    // from install() itself.
    SingboxDaemon::cachedAvailable = false;
    SingboxDaemon::cachedAvailableAt = platform::now();
    // Between the fifth look (2.5 s after the prompt) and the sixth (3 s).
    platform::singleShot(2750ms, qApp, [this] { server->listen(); });
    clock.run(SingboxDaemon::install(core));
    EXPECT_EQ(SingboxDaemon::cachedAvailable, true);

    const QString staged = hostile + "/rootwarden";
    EXPECT_EQ(SingboxDaemon::_helperStagePath(), staged);
    EXPECT_EQ(readAll(staged).toUtf8(), wordsHelper(wordsFile));
    const QStringList pkexec = toolCall("pkexec");
    // The four words are pkexec, /bin/sh, -c and the script. The whole script is a single
    // argument, so no further shell takes it apart on the way.
    ASSERT_EQ(pkexec.size(), 4);
    EXPECT_EQ(pkexec.mid(1, 2), (QStringList{"/bin/sh", "-c"}));

    // The helper that ran is root's copy, given the words exactly, with a checked copy
    // of the core; both copies are gone afterwards.
    const QStringList words = readAll(wordsFile).split('\n', Qt::SkipEmptyParts);
    // Eleven lines: the command, then five options with a value each. A badly quoted name would
    // change this count or alter one of the values compared below.
    ASSERT_EQ(words.size(), 11) << words.join('|').toStdString();
    EXPECT_EQ(words.mid(0, 3), (QStringList{"install", "--id", "com.ruvane.qelm"}));
    EXPECT_EQ(words[3], "--core");
    EXPECT_TRUE(words[4].endsWith("/core"));
    EXPECT_TRUE(words[4].startsWith("/tmp/rootwarden.")) << words[4].toStdString();
    // The path was valid while the helper ran; that it is gone now shows that the script cleans up
    // its temporary folder.
    EXPECT_FALSE(QFileInfo::exists(words[4]));
    EXPECT_EQ(words.mid(5), (QStringList{"--gui", platform::AppPaths::executablePath(), "--uid",
                                         QString::number(::getuid()), "--support", hostile}));
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/pwned"));
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/pwned2"));
}

// Between the consent and the privileged copy, the user's files can still change. Each case
// changes one file in that gap and expects a refusal that names the file and the reason.
TEST_F(DaemonClient, InstallRefusesFilesReplacedAfterTheConsent) {
    platform::AppPaths::setSupportDirectoryForTesting(m_dir.path() + "/support");
    const QString wordsFile = m_dir.path() + "/words";
    const QByteArray helper = wordsHelper(wordsFile);
    writeFile(m_dir.path() + "/assets/helper/rootwarden", helper);
    const QString core = m_dir.path() + "/support/core";
    const QString staged = m_dir.path() + "/support/rootwarden";
    const QString lookalike = m_dir.path() + "/lookalike";
    // Holds the same bytes as the helper, so comparing contents would not notice the swap; the
    // link has to be refused for not being a regular file.
    writeFile(lookalike, helper);
    qputenv("PATH", pathWithFakeTools(m_dir.path() + "/bin", {"pkexec"}, m_oldPath));
    script("pkexec", "exec", "");

    const auto failed = [](const QString &detail) {
        return "Exception: " + translate("singbox.service_op_failed", {detail}).toStdString();
    };
    struct Case {
        const char *what;
        QString meanwhile;  // shell lines run between the prompt and the script
        std::string failure;
    };
    // Each change is aimed at one check. The chown leaves type and bytes alone, and the rewrite
    // leaves type and owner alone, so only the matching check can catch them. Giving a file to
    // another user takes root's rights, which this case therefore needs.
    const Case cases[] = {
        {"the staged helper replaced by a link to the same bytes",
         "rm -f " + platform::shellQuote(staged) + " && ln -s " + platform::shellQuote(lookalike) + " " +
             platform::shellQuote(staged),
         failed(staged + ": not a regular file")},
        {"the staged helper given to another user", "chown 65534 " + platform::shellQuote(staged),
         failed(staged + ": not owned by the user")},
        {"the staged helper rewritten", "printf 'id\\n' > " + platform::shellQuote(staged),
         failed(staged + ": changed after it was checked")},
        {"the core replaced by a link", "rm -f " + platform::shellQuote(core) + " && ln -s /bin/sh " +
                                            platform::shellQuote(core),
         failed(core + ": not a regular file")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written again in each round so that a case starts from a regular core file.
        writeFile(core, "core");
        script("pkexec", "hook", c.meanwhile.toUtf8());
        EXPECT_EQ(failureOf(SingboxDaemon::install(core)), c.failure);
        // Nothing deletes this file between rounds, so its absence means that no round so far has
        // run the helper.
        EXPECT_FALSE(QFileInfo::exists(wordsFile));
    }
}

TEST_F(DaemonClient, InstallFailures) {
    writeFile(m_dir.path() + "/assets/helper/rootwarden", wordsHelper(m_dir.path() + "/words"));
    const QString core = m_dir.path() + "/core";
    const auto failed = [](const QString &detail) {
        return "Exception: " + translate("singbox.service_op_failed", {detail}).toStdString();
    };

    // The core doesn't exist yet. The helper is staged before the core is looked for, which is why
    // its copy is found on the next line.
    EXPECT_EQ(failureOf(SingboxDaemon::install(core)), "Exception: " + translate("singbox.binary_missing").toStdString());
    EXPECT_TRUE(QFileInfo::exists(SingboxDaemon::_helperStagePath()));  // the staged copy stays
    writeFile(core, "core");

    script("chmod", "exit", "1");
    EXPECT_EQ(failureOf(SingboxDaemon::install(core)), failed("chmod failed"));
    // Without this, the later cases would stop at chmod and never reach the prompt.
    QFile::remove(scriptDir() + "/chmod.exit");

    struct Case {
        QByteArray exit, stderrText, sleep;
        std::string failure;
    };
    // Exit code and error text are judged together. Code 126 means cancelled even without text,
    // while code 1 does so only with the "User canceled" text. Otherwise the last line of the
    // error output is shown, so "first" is dropped, and with no output the code itself is, as in
    // "exit 3". Two known polkit messages are replaced by translated explanations.
    const std::vector<Case> cases = {
        {"126", "", "", "Exception: " + translate("singbox.auth_cancelled").toStdString()},
        // 127: not authorised (or a command not found), never "cancelled".
        {"127", "Error executing command as another user: Not authorized\n", "",
         failed("Error executing command as another user: Not authorized")},
        {"1", "execution error: User canceled. (-128)\n", "", "Exception: " + translate("singbox.auth_cancelled").toStdString()},
        {"1", "first\ninstall /x failed: No space left on device\n", "", failed("install /x failed: No space left on device")},
        {"3", "", "", failed("exit 3")},
        // Nobody could be asked: the cause in the user's language.
        {"127", "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n", "",
         "Exception: " + translate("singbox.admin_no_polkit").toStdString()},
        {"127", "Error executing command as another user: No authentication agent found.\n", "",
         "Exception: " + translate("singbox.admin_no_agent").toStdString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failure);
        // Both files are written in every round, even with empty text, so that nothing of the
        // previous case remains.
        script("pkexec", "exit", c.exit);
        script("pkexec", "stderr", c.stderrText);
        EXPECT_EQ(failureOf(SingboxDaemon::install(core)), c.failure);
    }

    // The helper never answers after a successful prompt.
    script("pkexec", "exit", "0");
    script("pkexec", "stderr", "");
    // The prompt succeeds but nothing listens at the socket, so install() uses up its looks and
    // reports that. The stepped clock lets those waits pass without real delay.
    EXPECT_EQ(failureOf(SingboxDaemon::install(core)), failed("not reachable"));
    EXPECT_EQ(SingboxDaemon::cachedAvailable, false);

    // The prompt is not answered within its limit.
    script("pkexec", "sleep", "3");
    Running<void> install(SingboxDaemon::install(core));
    // The fake pkexec is still sleeping while the stepped clock passes the 120 s, so the limit is
    // reached before any exit code arrives.
    clock.pass(120s, SteppedClock::Kind::limit);
    std::string failure;
    try {
        install.result();
    } catch (const std::exception &e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, failed("timeout"));
}

// What keeps the system from asking for administrator rights is known before anything is
// offered: pkexec missing, or no polkit authority, which pkcheck (asking nobody) finds.
TEST_F(DaemonClient, WhatThePromptNeedsIsKnownWithoutAsking) {
    using Problem = platform::AdminPromptProblem;
    const auto probe = [] { return runTask(platform::AdminPrompt::problemBeforeAsking(platform::AdminBackend::Linux)); };
    struct Case {
        QByteArray exit, stderrText;
        Problem problem;
    };
    // Being refused is not a problem in this sense, because a prompt could still be shown; only
    // the missing authority is. Code 127 comes with the text that identifies the cause.
    const std::vector<Case> cases = {
        {"0", "", Problem::none},  // authorised
        {"2", "", Problem::none},  // it would ask for the password
        {"1", "Not authorized.\n", Problem::none},
        {"127", "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
         Problem::noAuthority},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stderrText.toStdString());
        // toolCall() returns the first call in the log, so an old log would let later rounds pass
        // on the call made in the first one.
        QFile::remove(toolsLog());
        script("pkcheck", "exit", c.exit);
        script("pkcheck", "stderr", c.stderrText);
        EXPECT_EQ(probe(), c.problem);
        // The question concerns this very process and names the action that pkexec itself uses, so
        // the answer applies to the later prompt.
        EXPECT_EQ(toolCall("pkcheck"), (QStringList{"pkcheck", "--action-id", "org.freedesktop.policykit.exec", "--process",
                                                    QString::number(QCoreApplication::applicationPid())}));
        EXPECT_TRUE(toolCall("pkexec").isEmpty()) << "nobody is asked";
    }

    // No pkexec: said without running anything. No pkcheck beside it: nothing known.
    const QString bare = m_dir.path() + "/bare";
    QDir().mkpath(bare);
    // PATH is replaced, not extended; otherwise a pkexec of the fakes or of the system would still
    // be found.
    qputenv("PATH", QFile::encodeName(bare));
    EXPECT_EQ(probe(), Problem::toolMissing);
    QFile::link(QStringLiteral(QELM_FAKE_TOOLS_DIR "/pkexec"), bare + "/pkexec");
    // With pkexec there but pkcheck not, the check can't be made, and the unknown counts as no
    // problem so that the user can still try.
    EXPECT_EQ(probe(), Problem::none);
    EXPECT_EQ(runTask(platform::AdminPrompt::problemBeforeAsking(platform::AdminBackend::MacOS)), Problem::none);
}

TEST_F(DaemonClient, UninstallRemovesTheInstallationWithQuotedPaths) {
    // The Linux backend's script, run by a real shell with the fake systemctl.
    const QString id = "com.ruvane.qelm";
    const QString tools = root() + "/Library/PrivilegedHelperTools/" + id;
    // The last entry lies inside the work folder, so the folder is not empty and has to be removed
    // with its content.
    const QStringList files = {tools + ".helper", tools + ".core", tools + ".json",
                               root() + "/var/run/" + id + ".helper.sock", root() + "/var/log/" + id + ".helper.log",
                               root() + "/etc/systemd/system/" + id + ".helper.service", tools + ".work/config.json"};
    for (const QString &f : files) writeFile(f, "x");
    writeFile(root() + "/var/log/" + id + ".core.log", "kept");
    // Filled with a fresh true, so that the two checks after the call prove that uninstall()
    // empties both fields. A leftover answer would claim a helper that no longer exists.
    SingboxDaemon::cachedAvailable = true;
    SingboxDaemon::cachedAvailableAt = platform::now();

    // The fake pkexec only records the script here, so the files are still in place until the test
    // runs the script itself below.
    clock.run(SingboxDaemon::uninstall());
    EXPECT_FALSE(SingboxDaemon::cachedAvailable.has_value());
    EXPECT_FALSE(SingboxDaemon::cachedAvailableAt.has_value());
    const QStringList pkexec = toolCall("pkexec");
    ASSERT_EQ(pkexec.size(), 4);
    QProcess sh;
    // Takes over the variables set in SetUp(), so the script finds the fake systemctl and its call
    // lands in the same log.
    sh.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    sh.start("/bin/sh", {"-c", pkexec[3]});
    ASSERT_TRUE(sh.waitForFinished());
    EXPECT_EQ(sh.exitCode(), 0);
    for (const QString &f : files) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tools + ".work"));
    // The log of the core is kept on purpose, unlike that of the helper, which is in the list
    // above.
    EXPECT_TRUE(QFileInfo::exists(root() + "/var/log/" + id + ".core.log"));
    EXPECT_EQ(toolCall("systemctl"), (QStringList{"systemctl", "disable", "--now", id + ".helper.service"}));
}

TEST_F(DaemonClient, MacUninstallScriptQuotesEveryPath) {
    const QString r = root();
    // Opens the quote but doesn't close it: each use below adds its suffix and the closing quote,
    // as in .core'.
    const QString q = "'" + r + "/Library/PrivilegedHelperTools/com.ruvane.qelm";
    // The closing "exit 0" makes the script succeed even if launchctl finds no such service, so
    // removing a half-installed helper is no error.
    EXPECT_EQ(SingboxDaemon::_uninstallScript(platform::AdminBackend::MacOS),
              "rm -f '" + r + "/Library/LaunchDaemons/com.ruvane.qelm.helper.plist'; "
              "launchctl bootout 'system/com.ruvane.qelm.helper' >/dev/null 2>&1; "
              "rm -f " + q + ".helper' " + q + ".core' " + q + ".json' '" + r +
                  "/var/run/com.ruvane.qelm.helper.sock' '" + r + "/var/log/com.ruvane.qelm.helper.log'; "
              "rm -rf " + q + ".work'; "
              "exit 0");
    // A quote in the root survives both the shell quoting and the AppleScript escaping.
    EXPECT_EQ(SingboxDaemon::_shellQuote("a'b\"c"), "'a'\\''b\"c'");
    // Two layers in turn. Shell quoting gives 'a'\''b"c\' and the AppleScript string then doubles
    // both backslashes and puts one before the double quote. In the other order the shell would
    // receive the wrong text.
    EXPECT_EQ(platform::AdminPrompt::appleScriptFor(SingboxDaemon::_shellQuote("a'b\"c\\")),
              "do shell script \"'a'\\\\''b\\\"c\\\\'\" with administrator privileges");
}

namespace {
QString ownExecutable() {
    char buf[4096];
    // readlink writes no terminating zero, so the text is built from the returned length. A
    // failure returns -1 and gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? QString::fromLocal8Bit(buf, int(n)) : QString();
}
} // namespace

TEST_F(DaemonClient, TalksToTheRealHelperDaemon) {
    // The fake gives up the socket path here so that the real daemon can take it.
    server.reset();
    const QString tools = root() + "/Library/PrivilegedHelperTools/com.ruvane.qelm";
    QDir().mkpath(root() + "/var/log");
    QDir().mkpath(root() + "/Library/PrivilegedHelperTools");
    QFile::copy("/bin/sh", tools + ".core");
    QFile::setPermissions(tools + ".core", QFile::permissions("/bin/sh"));
    const auto startDaemon = [&](const json &meta) {
        // Written before the start, because this file tells the daemon which executable and user
        // it is registered for.
        writeFile(tools + ".json", QByteArray::fromStdString(meta.dump()));
        auto daemon = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QELM_HELPER_TIME_SCALE", "0.25");
        daemon->setProcessEnvironment(env);
        daemon->start(QStringLiteral(QELM_BINARY_DIR) + "/bin/rootwarden", {"run", "--id", "com.ruvane.qelm"});
        QByteArray err;
        // Connecting before the socket is open would fail, so the daemon's own message is awaited.
        // The output is collected because the words may arrive in pieces.
        waitUntil([&] {
            err += daemon->readAllStandardError();
            return err.contains("listening on");
        });
        return daemon;
    };
    const auto endDaemon = [](QProcess &daemon) {
        daemon.terminate();
        EXPECT_TRUE(daemon.waitForFinished(-1));
        // Ending on request must be a normal exit with code 0; death by the signal would not
        // count.
        EXPECT_EQ(daemon.exitCode(), 0);
    };

    {
        // The core (a copy of the shell) runs the script "run" of the helper's own folder.
        const QString dir = m_dir.path() + "/support";
        writeFile(dir + "/config.json", "{}");
        // The trap turns the interrupt into a clean exit, which stop() then reports as graceful. A
        // shell runs a trap only after its current command ends, so the short sleeps keep the
        // reaction quick.
        writeFile(tools + ".work/run", "trap 'exit 0' INT\nwhile :; do sleep 0.02; done\n");
        auto daemon = startDaemon(
            json{{"gui", ownExecutable().toStdString()}, {"uid", ::getuid()}, {"support", dir.toStdString()}});
        EXPECT_TRUE(clock.run(SingboxDaemon::isAvailable(true)));
        clock.run(SingboxDaemon::start(dir + "/config.json"));
        EXPECT_TRUE(clock.run(SingboxDaemon::isCoreRunning()));
        clock.run(SingboxDaemon::reload());
        // The error text comes from the real helper and reaches the caller unchanged behind the
        // "Exception: " prefix.
        EXPECT_EQ(failureOf(SingboxDaemon::start(dir + "/missing.json")),
                  "Exception: config not found: " + (dir + "/missing.json").toStdString());
        // The installed core is a copy of /bin/sh, so giving that file's size as the shipped one
        // makes both equal.
        EXPECT_FALSE(clock.run(SingboxDaemon::isCoreOutdated(QFileInfo("/bin/sh").size())));
        EXPECT_TRUE(clock.run(SingboxDaemon::stop()));
        // Shows that the stop took effect in the daemon too: the same reload that worked above is
        // now refused.
        EXPECT_EQ(failureOf(SingboxDaemon::reload()), "Exception: core not running");
        endDaemon(*daemon);
    }
    {
        // Registered for another executable: the client is refused without a reply.
        auto daemon = startDaemon(json{{"gui", "/opt/other/QELM"}, {"uid", ::getuid()}});
        // The user matches and only the executable differs. The refusal looks like a closed
        // connection, so the question gives false and the start below throws, as with the fake
        // server that closes without a reply.
        EXPECT_FALSE(clock.run(SingboxDaemon::isAvailable(true)));
        EXPECT_EQ(failureOf(SingboxDaemon::start("/c.json")), "Bad state: No element");
        endDaemon(*daemon);
    }
}
