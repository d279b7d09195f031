/*
 * Runs the core as a child process of the host and tells the application when it ends
 * unexpectedly. A start installs and prepares the binary, stops the previous child and strays,
 * launches the new one and leaves the reply in m_pending; checkStarted answers it after the
 * liveness delay. m_child is the current child, and the asked-to-stop mark together with m_pending
 * lets childFinished tell an unexpected exit from a requested stop or a failed start. The
 * coroutines can outlive the object, so they check a QPointer after suspending, before they touch
 * members.
 */
#include "core_process.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/process_scan.h"
#include "platform/durations.h"
#include "platform/os/core_rights.h"
#include "platform/os/quarantine.h"
#include "platform/test_hooks.h"
#include "services/singbox/core_output_mask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcoroprocess.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::json;

// The core's name among the installed assets.
const QString kCoreAsset = QStringLiteral("core/sing-box");

std::shared_ptr<QProcess> newChild() {
    // Dropped children are deleted from the event loop, never inside a signal of their own.
    return std::shared_ptr<QProcess>(new QProcess, [](QProcess *p) { p->deleteLater(); });
}

// A child still in the Starting state counts as not running, as does a null pointer.
bool running(const std::shared_ptr<QProcess> &child) { return child && child->state() == QProcess::Running; }

// Set on a child that the host itself ends: its exit is no news.
const char *const kAskedToStop = "qelm.askedToStop";

// Ends a child synchronously: SIGTERM, a bounded wait, then SIGKILL.
void endNow(QProcess &child) {
    if (child.state() == QProcess::NotRunning) return;
    // Marked before the signal, because waitForFinished can emit finished from within, and
    // childFinished must already see the mark.
    child.setProperty(kAskedToStop, true);
    child.terminate();
    if (!child.waitForFinished(int(platform::durations::coreStopGrace().count()))) {
        child.kill();
        child.waitForFinished(2000);
    }
}

} // namespace

CoreProcess::CoreProcess(platform::AdminBackend backend, QObject *parent) : QObject(parent), m_backend(backend) {}

CoreProcess::~CoreProcess() {
    // Starts still waiting for their liveness check get their answer here, so no caller is left
    // without a reply.
    for (auto &p : m_pending) p.result.success(false);
    m_pending.clear();
    if (m_child) endNow(*m_child);
    m_child.reset();
}

// In order of preference: with test hooks on, the working directory's assets come before the
// installed ones. start also quotes this list when the binary is missing.
QStringList CoreProcess::binaryCandidatePaths() {
    QStringList out;
    if (platform::testHooksEnabled()) {
        const QString cwd = QDir::currentPath();
        out << cwd + QStringLiteral("/assets/") + kCoreAsset << cwd + QStringLiteral("/build/assets/") + kCoreAsset;
    }
    out << platform::AppPaths::assetsDirectory() + QLatin1Char('/') + kCoreAsset;
    return out;
}

QCoro::Task<void> CoreProcess::ensureBinaryExists(platform::AdminBackend backend, QString path) {
    // A file already in place is kept as it is, without comparing it to the asset.
    if (QFileInfo::exists(path)) co_return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QStringList candidates = binaryCandidatePaths();
    for (const QString &candidate : candidates) {
        if (!QFileInfo::exists(candidate)) continue;
        // exists() follows links, so a dangling link looked absent in the check at the top;
        // isSymLink finds it. QFile::copy does not overwrite, so whatever is in the way goes
        // first.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) QFile::remove(path);
        if (QFile::copy(candidate, path)) {
            co_await prepareExecutable(backend, path);
            co_return;
        }
    }
}

QCoro::Task<bool> CoreProcess::prepareExecutable(platform::AdminBackend backend, QString path) {
    const QByteArray p = QFile::encodeName(path);
    // A core with root rights stays runnable by its owner alone.
    const mode_t mode = platform::CoreRights::hasElevatedRights(path) ? 0700 : 0755;
    // A failed chmod also skips the quarantine step. Both callers in this class carry on
    // regardless of the result.
    if (::chmod(p.constData(), mode) != 0) co_return false;
    co_await platform::Quarantine::clear(backend, path);
    co_return true;
}

// One pass over the text, so an added backslash is not escaped again: "/a.b/core" becomes
// "/a\.b/core".
QString CoreProcess::regexEscape(const QString &text) {
    static const QString special = QStringLiteral("\\.[]()*+?{}|^$");
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.contains(c)) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Anchored at the start and closed after "run": for "/s/core" it matches "/s/core run -c x" and a
// bare "/s/core run", but neither "/s/core runner" nor a shell that mentions the path later in its
// command line.
QString CoreProcess::strayPatternFor(const QString &corePath) {
    return QLatin1Char('^') + regexEscape(corePath) + QStringLiteral(" run( |$)");
}

QString CoreProcess::strayPattern() {
    return strayPatternFor(platform::AppPaths::supportDirectory() + QStringLiteral("/core"));
}

QStringList CoreProcess::strayToolArguments() {
    // -U: only processes whose real user is this one; another user's process that
    // matches the pattern is not ours to end.
    return {QStringLiteral("-U"), QString::number(::getuid()), QStringLiteral("-f"), strayPattern()};
}

// Ends cores running from the support directory, whichever process started them. With the tool
// variant pkill sends its default SIGTERM; otherwise the ids are scanned and signalled here. No
// grace period follows, so a child that deserves one must be stopped first, as stopSingbox does.
QCoro::Task<void> CoreProcess::killStaleSingbox() {
    const QString pattern = strayPattern();
    const qint64 self = ::getpid();
    auto signalEach = [self](const QList<qint64> &ids, int sig) {
        // 0 and negative ids would name process groups; never signal ourselves, nor
        // another user's process.
        for (const qint64 pid : platform::startedByThisUser(ids))
            if (pid > 0 && pid != self) ::kill(pid_t(pid), sig);
    };
    // Ask every match to end, then kill whatever still matches.
    if (platform::processScanUsesTools()) {
        platform::CommandOptions options;
        options.timeout = platform::durations::hostToolTimeout();
        auto pkill = platform::CommandRunner::run(QStringLiteral("pkill"), strayToolArguments(), options);
        co_await std::move(pkill);
    } else {
        auto scan = platform::findProcesses(pattern, platform::durations::hostToolTimeout());
        signalEach(co_await std::move(scan), SIGTERM);
    }
    // Scanned afresh instead of reusing the first list: a process that ended meanwhile is gone
    // from it, and its id may already belong to another one.
    auto find = platform::findProcesses(pattern, platform::durations::hostToolTimeout());
    signalEach(co_await std::move(find), SIGKILL);
}

// Starts from an empty environment, so the core inherits nothing but the host's PATH, placed after
// the system directories: "/opt/bin" gives "/usr/sbin:/usr/bin:/sbin:/bin:/opt/bin". The fallback
// applies only when no path is passed.
QProcessEnvironment CoreProcess::coreEnvironment(const std::optional<QString> &hostPath) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"),
               QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin:") + hostPath.value_or(QStringLiteral("/usr/bin:/bin")));
    env.insert(QStringLiteral("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS"), QStringLiteral("true"));
    return env;
}

// Returns before the outcome is known when the launch succeeds: result is then answered by
// checkStarted, or by the destructor. Every earlier exit answers it directly, so each path replies
// once.
QCoro::Task<void> CoreProcess::start(QString binaryPath, QString configPath, platform::MethodResult result) {
    QPointer<CoreProcess> self(this);
    // Copied now, because the object may be gone when the second call below needs it.
    const platform::AdminBackend backend = m_backend;
    co_await ensureBinaryExists(backend, binaryPath);
    co_await prepareExecutable(backend, binaryPath);  // a failure is ignored here
    if (!self) {
        result.success(false);
        co_return;
    }
    if (!QFileInfo::exists(binaryPath)) {
        // A running child is left alone.
        const json details = (QStringLiteral("checked candidates: ") + binaryCandidatePaths().join(QStringLiteral(" | ")))
                                 .toStdString();
        result.error(QStringLiteral("START_FAILED"), QStringLiteral("binary not found at path: ") + binaryPath, details);
        co_return;
    }
    // Placed after the binary check, so a missing file does not cost the user a working core, and
    // before the launch, because the sweep inside would also match the new child.
    co_await stopSingbox();
    if (!self) {
        result.success(false);
        co_return;
    }

    auto child = newChild();
    child->setProgram(binaryPath);
    child->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath});
    std::optional<QString> hostPath;
    if (qEnvironmentVariableIsSet("PATH")) hostPath = qEnvironmentVariable("PATH");
    child->setProcessEnvironment(coreEnvironment(hostPath));
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardOutputFile(QProcess::nullDevice());

    // The core's error log beside the configuration, emptied at every start; it may hold
    // node details, so only the user can read it.
    const QString logPath = QFileInfo(configPath).path() + QStringLiteral("/core.stderr.log");
    // The permissions given to open count only when it creates the file; an old log would keep its
    // own.
    QFile::remove(logPath);
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Opened only to create the file empty with those permissions; QProcess opens it again by
        // name for the child.
        log.close();
        child->setStandardErrorFile(logPath, QIODevice::Append);
    } else {
        child->setStandardErrorFile(QProcess::nullDevice());
    }

    // The secrets of the document this core runs, read before it starts: the file may be
    // gone or replaced by the time its output is looked at.
    QStringList secrets;
    if (QFile config(configPath); config.open(QIODevice::ReadOnly))
        secrets = CoreOutputMask::secretsOf(QString::fromUtf8(config.readAll()));

    child->start();
    // On failure m_child stays empty, since the previous child has already been stopped.
    if (!child->waitForStarted(int(platform::durations::hostToolTimeout().count()))) {
        const QString details = QStringLiteral("binaryPath=") + binaryPath + QStringLiteral(", exists=") +
                                (QFileInfo::exists(binaryPath) ? QStringLiteral("true") : QStringLiteral("false")) +
                                QStringLiteral(", configPath=") + configPath;
        result.error(QStringLiteral("START_FAILED"), child->errorString(), details.toStdString());
        co_return;
    }
    m_child = child;
    // Weak, because the connection belongs to the child: a shared pointer captured there would
    // keep the child alive through itself.
    std::weak_ptr<QProcess> watched = child;
    connect(child.get(), &QProcess::finished, this, [this, watched, logPath](int code, QProcess::ExitStatus status) {
        if (auto ended = watched.lock()) childFinished(ended, code, status == QProcess::CrashExit, logPath);
    });
    // Checks are found by id, not by position, since overlapping starts can add and remove entries
    // before the timer fires.
    const int id = m_nextCheckId++;
    m_pending.push_back(PendingCheck{id, child, result, logPath, configPath, secrets});
    platform::singleShot(platform::durations::coreLivenessCheck(), this, [this, id] { checkStarted(id); });
}

// Decides one start by whether its child still runs after the delay. The entry is copied and
// erased before the reply, so from then on childFinished treats an exit of that child as news.
void CoreProcess::checkStarted(int id) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [id](const PendingCheck &p) { return p.id == id; });
    if (it == m_pending.end()) return;
    PendingCheck check = *it;
    m_pending.erase(it);
    if (running(check.child)) {
        check.result.success(true);
        return;
    }
    QString text;
    QFile log(check.logPath);
    if (log.open(QIODevice::ReadOnly)) text = QString::fromUtf8(log.readAll());
    // The core may quote a password or uuid of its configuration; they do not travel on.
    text = CoreOutputMask::mask(text, check.configSecrets);
    text = text.trimmed();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The last line goes into the message and the whole masked text into the details; with an
    // empty log the message stands alone.
    const QString last = lines.isEmpty() ? QString() : lines.last();
    // A newer child started in the meantime stays.
    if (m_child == check.child) m_child.reset();
    QString message = QStringLiteral("sing-box 启动失败");
    if (!last.isEmpty()) message += QStringLiteral("：") + last;
    check.result.error(QStringLiteral("START_FAILED"), message, text.toStdString());
}

// Returns up to count non-blank lines in their order: with count 2, "a", "b", "c" gives "b" and
// "c". The lower bound of 0 keeps all lines when there are fewer. An unreadable log gives an empty
// string.
QString CoreProcess::lastLogLines(const QString &logPath, int count) {
    static const QRegularExpression colour(QStringLiteral("\\x1B\\[[0-9;]*m"));
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(log.readAll());
    // Removed before trimming, so a line made only of colour codes counts as blank.
    text.remove(colour);
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) lines << t;
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(QLatin1Char('\n'));
}

void CoreProcess::childFinished(const std::shared_ptr<QProcess> &child, int exitCode, bool bySignal,
                                const QString &logPath) {
    // Drops exits the host asked for, and those of a child that has already been replaced.
    if (child->property(kAskedToStop).toBool() || m_child != child) return;
    // An exit within the liveness check is the start's failure, answered there.
    for (const PendingCheck &p : m_pending)
        if (p.child == child) return;
    // Cleared before the report goes out, so isRunning is already false when the application hears
    // of the exit.
    m_child.reset();
    json report = json::object();
    report["exitCode"] = exitCode;
    report["bySignal"] = bySignal;
    report["lastLines"] = lastLogLines(logPath, kReportedLines).toStdString();
    // The report is a parameter rather than a capture: parameters are moved into the coroutine's
    // frame, while captures would die with the temporary lambda at its first suspension.
    platform::spawn(
        [](json report) -> QCoro::Task<void> {
            try {
                co_await platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::Host)
                    .invokeMethod(QStringLiteral("coreExited"), report);
            } catch (...) {
                // App is not listening (yet): nothing to tell.
            }
        }(std::move(report)),
        QStringLiteral("core exit report"));
}

QCoro::Task<void> CoreProcess::stopSingbox() {
    QPointer<CoreProcess> self(this);
    // This local reference keeps the child alive across the waits, even if m_child changes or the
    // object is destroyed.
    std::shared_ptr<QProcess> child = m_child;
    if (running(child)) {
        // Must precede terminate, or the exit would be reported to the application as unexpected.
        child->setProperty(kAskedToStop, true);
        child->terminate();
        const bool ended = co_await platform::waitForExit(*child, platform::durations::coreStopGrace());
        if (!ended && child->state() != QProcess::NotRunning) {
            // It ignored the request: end it now.
            child->kill();
            co_await qCoro(*child).waitForFinished(std::chrono::milliseconds(2000));
        }
    }
    // Another start may have put its own child here during the wait; only the one stopped above is
    // forgotten.
    if (self && self->m_child == child) self->m_child.reset();
    // Runs even when there was no child, so cores left by an earlier run of the host end too.
    co_await killStaleSingbox();
}

bool CoreProcess::isRunning() const { return running(m_child); }

bool CoreProcess::reload() {
    // Also protects the signal: processId is 0 for a child that is not running, and kill with 0
    // would reach the host's own process group.
    if (!running(m_child)) return false;
    ::kill(pid_t(m_child->processId()), SIGHUP);
    // Means that a running child was signalled, not that it accepted the configuration.
    return true;
}

// 0 stands for no process, both without a child and with one that has ended.
qint64 CoreProcess::childPid() const { return m_child ? m_child->processId() : 0; }
