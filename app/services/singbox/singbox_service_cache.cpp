// The core's cache database and the stray-core sweep of SingboxService.

#include "services/singbox/singbox_service.h"

#include "services/app_logger.h"
#include "services/singbox/cache_lock_probe.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_daemon.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/durations.h"
#include "platform/process_scan.h"
#include "platform/os/admin_prompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Writes process ids in the form each consumer needs: 41 and 97 become "41,97" for the list that
// ps takes and for the log, or "41 97" with a space for the kill script. An empty list gives an
// empty string, so callers check for that before building a command.
QString joined(const QList<qint64> &ids, const QString &sep) {
    QStringList parts;
    for (qint64 id : ids) parts << QString::number(id);
    return parts.join(sep);
}


platform::CommandOptions limited(std::chrono::milliseconds limit) {
    platform::CommandOptions o;
    o.timeout = limit;
    return o;
}

// Resolves symbolic links so that paths from different sources can be compared as text.
// canonicalFilePath returns an empty string for a file that does not exist; the absolute path then
// stands in, so a binary that has been deleted still has a name to compare.
QString canonical(const QString &path) {
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QFileInfo(path).absoluteFilePath() : c;
}

} // namespace

// ---------------------------------------------------------------------------
// cache database

QCoro::Task<bool> SingboxService::_waitCacheFileFree(QString path, std::chrono::milliseconds budget) {
    // The deadline is tested after the probe, so even a zero budget probes the file once, and a
    // lock released during the last delay is still noticed.
    const std::chrono::milliseconds deadline = platform::now() + budget;
    for (;;) {
        if (!isCacheFileLocked(path)) co_return true;
        if (platform::now() >= deadline) co_return false;
        co_await platform::delay(platform::durations::cachePollInterval());
    }
}

// Picks the database file for the next core and records it in activeCachePath on each way out. It
// escalates in steps: a first wait for cache.db, then a daemon stop and a sweep of stray cores,
// then a second wait, and at last another file name. A start is therefore not refused because
// cache.db stays locked.
QCoro::Task<QString> SingboxService::_prepareCacheFile() {
    const QString dir = platform::AppPaths::supportDirectory();
    const QString path = dir + QStringLiteral("/cache.db");
    if (co_await _waitCacheFileFree(path, platform::durations::cacheWaitFirst())) {
        activeCachePath = path;
        co_return path;
    }
    appLogger().warning(QStringLiteral("[SingboxService] cache.db 被其他进程锁住，嗅探残留核心"));
    if (co_await SingboxDaemon::isAvailable(false)) {
        std::optional<QString> failure;
        try {
            co_await SingboxDaemon::stop(platform::durations::daemonStopTimeout());
        } catch (...) {
            // A failed stop is kept for the log and does not end the preparation: the sweep and
            // the fallback names below can still produce a usable file.
            failure = platform::describeException(std::current_exception());
        }
        if (failure) appLogger().warning(QStringLiteral("[SingboxService] daemon stop failed: ") + *failure);
    }
    // Without elevation, so preparing the cache does not ask for an administrator password. A core
    // that needs root to end it survives here, and the fallback names deal with its lock.
    co_await _killOrphanedDesktopProcesses(false);
    if (co_await _waitCacheFileFree(path, platform::durations::cacheWaitAfterSweep())) {
        appLogger().info(QStringLiteral("[SingboxService] 残留核心已清理，cache.db 可用"));
        activeCachePath = path;
        co_return path;
    }
    // The fixed names come first so that the same few files are used again. The name with the
    // current milliseconds is the last resort and also the default, used when each probe reports a
    // lock.
    QStringList names{QStringLiteral("cache.2.db"), QStringLiteral("cache.3.db"),
                      QStringLiteral("cache.%1.db").arg(QDateTime::currentMSecsSinceEpoch())};
    QString chosen = names.last();
    for (const QString &name : names) {
        if (!isCacheFileLocked(dir + QStringLiteral("/") + name)) {
            chosen = name;
            break;
        }
    }
    appLogger().warning(QStringLiteral("[SingboxService] cache.db 仍被占用，本次改用 ") + chosen);
    const QString chosenPath = dir + QStringLiteral("/") + chosen;
    activeCachePath = chosenPath;
    co_return chosenPath;
}

void SingboxService::_clearCacheFile() {
    try {
        const QString dir = platform::AppPaths::supportDirectory();
        QStringList names{QStringLiteral("cache.db"), QStringLiteral("cache.db-journal"), QStringLiteral("cache.db.lock"),
                          QStringLiteral("cache.db-wal"), QStringLiteral("cache.db-shm")};
        // A fallback database has to be added by name, since the fixed list covers only cache.db
        // and its companions. With activeCachePath ending in "/cache.2.db", the text after the
        // last slash, "cache.2.db", joins the list. The leading slash in the test makes it compare
        // the whole file name.
        if (activeCachePath && !activeCachePath->endsWith(QLatin1String("/cache.db")))
            names << activeCachePath->mid(activeCachePath->lastIndexOf(QLatin1Char('/')) + 1);
        for (const QString &name : names) {
            QFile file(dir + QStringLiteral("/") + name);
            if (!file.exists()) continue;
            if (file.remove()) appLogger().info(QStringLiteral("[SingboxService] removed stale ") + name);
            else
                appLogger().debug(QStringLiteral("[SingboxService] failed to remove %1: %2").arg(name, file.errorString()));
        }
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("[SingboxService] _clearCacheFile error: ") + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------
// stray cores

QList<qint64> SingboxService::_parsePids(const QString &text) { return platform::parseProcessIds(text); }

// Puts a backslash before each character with a meaning in a regular expression, so a path matches
// only itself: "/opt/a.b (x)" becomes "/opt/a\.b \(x\)". The reserve covers the worst case, in
// which each character is escaped.
QString SingboxService::_regexEscape(const QString &text) {
    static const QRegularExpression special(QStringLiteral("[.*+?^${}()|\\[\\]\\\\]"));
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (special.match(QString(c)).hasMatch()) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QCoro::Task<QList<qint64>> SingboxService::_unixPidsByPattern(QString pattern) {
    co_return co_await platform::findProcesses(pattern, platform::durations::pgrepTimeout());
}

QCoro::Task<QList<qint64>> SingboxService::_unixCacheHolders(QString path) {
    // "-t" makes lsof print bare process ids, and "--" ends its options so that the path cannot be
    // read as one.
    QStringList args{QStringLiteral("-t"), QStringLiteral("--"), path};
    const platform::CommandResult r =
        co_await platform::CommandRunner::run(QStringLiteral("lsof"), args, limited(platform::durations::lsofTimeout()));
    // The exit code is not a criterion, because lsof also reports failure when nobody holds the
    // file. An empty list thus means either no holder or no answer.
    if (!r.started || r.timedOut) co_return QList<qint64>{};
    QList<qint64> ids = _parsePids(r.stdOut);
    // The application may have the file open itself and must not become a target of its own sweep.
    ids.removeAll(static_cast<qint64>(QCoreApplication::applicationPid()));
    co_return ids;
}

QCoro::Task<QList<qint64>> SingboxService::_unixAlivePids(QList<qint64> pids) {
    // With no ids, ps would get an empty "-p" argument, so the answer is given without running it.
    if (pids.isEmpty()) co_return QList<qint64>{};
    // The "=" after pid leaves the column heading empty, so the output holds numbers only.
    QStringList args{QStringLiteral("-o"), QStringLiteral("pid="), QStringLiteral("-p"), joined(pids, QStringLiteral(","))};
    const platform::CommandResult r =
        co_await platform::CommandRunner::run(QStringLiteral("ps"), args, limited(platform::durations::psTimeout()));
    // A ps that could not run tells nothing: every process still counts as alive.
    if (!r.started || r.timedOut || r.crashed) co_return pids;
    QList<qint64> alive;
    const QList<qint64> listed = _parsePids(r.stdOut);
    // Going through the ids asked for, not the output, keeps the caller's order and lets nothing
    // into the result that was not asked about.
    for (qint64 id : pids)
        if (listed.contains(id)) alive << id;
    co_return alive;
}

QStringList SingboxService::_sweepableExecutables() {
    QStringList paths;
    // Made canonical because _processExecutable returns canonical paths, and signalVerified
    // compares the two as plain text.
    paths << canonical(SingboxBinary::resolveRunnableBinaryPath());
    // The helper's own copy of the core.
    paths << SingboxDaemon::helperCorePath();
    return paths;
}

bool SingboxService::_sweepMayEnd(uint owner, const QString &program, uint self) {
    // The user's own processes pass here whatever they run; signalVerified later checks their
    // executable. With self 1000, an owner of 1001 is refused, and an owner of 0 passes only when
    // the program is the helper's core.
    if (owner == self) return true;
    // Root's process that names the helper's core, which only root can put there.
    return owner == 0 && program == SingboxDaemon::helperCorePath();
}

// Returns an empty string when the process has gone or its executable cannot be read; callers
// treat that as "not verifiable", not as "not ours". The presence of /proc/self/exe decides
// between reading the link and asking ps.
QCoro::Task<QString> SingboxService::_processExecutable(qint64 pid) {
    const QString procExe = QStringLiteral("/proc/%1/exe").arg(pid);
    if (QFileInfo::exists(QStringLiteral("/proc/self/exe"))) {
        QString target = QFile::symLinkTarget(procExe);
        // Linux adds this ten-character suffix to the link of a running program whose file was
        // removed or replaced, as after an update. Without the cut, a stray core started from the
        // old file would not match the application's path.
        if (target.endsWith(QLatin1String(" (deleted)"))) target.chop(10);
        co_return target.isEmpty() ? QString() : canonical(target);
    }
    QStringList args{QStringLiteral("-o"), QStringLiteral("comm="), QStringLiteral("-p"), QString::number(pid)};
    const platform::CommandResult r =
        co_await platform::CommandRunner::run(QStringLiteral("ps"), args, limited(platform::durations::psTimeout()));
    if (!r.ok()) co_return QString();
    const QString exe = r.stdOut.trimmed();
    co_return exe.isEmpty() ? QString() : canonical(exe);
}

namespace {

// The outcome of one round of signals. A process whose executable is readable but not ours appears
// in neither list, so it drops out of the sweep.
struct Signalled {
    QList<qint64> sent;
    // Matches whose executable cannot be read, so cannot be checked from here (on Linux
    // a core with file capabilities, or one run by root). Not signalled.
    QList<qint64> unverifiable;
};

// Only a process whose executable is the application's core (or the helper's copy) is
// ever signalled; the check runs right before each signal.
QCoro::Task<Signalled> signalVerified(QList<qint64> pids, int sig) {
    Signalled out;
    for (qint64 pid : pids) {
        // To kill(), 0 means the caller's own process group and negative numbers mean groups or
        // all processes, while 1 is the system's first process. None of these may reach the call
        // below.
        if (pid <= 1 || pid == QCoreApplication::applicationPid()) continue;
        const QString exe = co_await SingboxService::_processExecutable(pid);
        if (exe.isEmpty()) {
            out.unverifiable << pid;
            continue;
        }
        if (!SingboxService::_sweepableExecutables().contains(exe)) continue;
        ::kill(static_cast<pid_t>(pid), sig);  // undeliverable signals are ignored
        // Recorded even if the signal was not permitted. A root-owned core then shows up as a
        // survivor after the wait, which is what leads to the elevated clean-up.
        out.sent << pid;
    }
    co_return out;
}

// A process started by this user or the helper, as the sweep's owner rule reads it.
bool startedByUserOrHelper(qint64 pid) {
    const std::optional<uint> owner = platform::processUserId(pid);
    return owner && SingboxService::_sweepMayEnd(*owner, platform::processProgram(pid), ::getuid());
}

QList<qint64> unionOf(QList<qint64> a, const QList<qint64> &b) {
    for (qint64 id : b)
        if (!a.contains(id)) a << id;
    return a;
}

// The elevated clean-up. On Linux the user often cannot see which executable a stray
// process runs, so root checks it before each signal.
QString elevatedKillScript(const QList<qint64> &pids) {
    // The ids are numbers, so they need no shell quoting; the executable paths below do.
    const QString list = joined(pids, QStringLiteral(" "));
    // For 41 and 97 this gives "kill -TERM 41 97; sleep 1; kill -KILL 41 97". The closing "true"
    // keeps the script's exit status at zero when the processes have already gone by the second
    // kill.
    if (platform::AdminPrompt::currentBackend() == platform::AdminBackend::MacOS)
        return QStringLiteral("kill -TERM ") + list + QStringLiteral("; sleep 1; kill -KILL ") + list +
               QStringLiteral(" 2>/dev/null; true");
    // Each path is listed twice because readlink shows the " (deleted)" suffix, which
    // _processExecutable cuts off but the shell does not. Joined with "|", the quoted names form
    // one case pattern.
    QStringList names;
    for (const QString &exe : SingboxService::_sweepableExecutables())
        names << platform::shellQuote(exe) << platform::shellQuote(exe + QStringLiteral(" (deleted)"));
    const QString ours = names.join(QLatin1Char('|'));
    // Builds one loop over the ids for a given signal. The link is read again in the KILL pass, so
    // an id that passed to another program during the sleep is not killed.
    auto pass = [&](const QString &signal) {
        return QStringLiteral("for p in ") + list + QStringLiteral("; do case \"$(readlink /proc/$p/exe)\" in ") + ours +
               QStringLiteral(") kill -") + signal + QStringLiteral(" \"$p\";; esac; done");
    };
    return pass(QStringLiteral("TERM")) + QStringLiteral("; sleep 1; ") + pass(QStringLiteral("KILL")) +
           QStringLiteral(" 2>/dev/null; true");
}

} // namespace

// Polls until the processes are gone or the budget is spent, asking only about those still alive
// the last time. Returns the ones that remain; if ps cannot run, that is the whole list at the
// deadline.
QCoro::Task<QList<qint64>> SingboxService::_waitUnixExit(QList<qint64> pids, std::chrono::milliseconds budget) {
    const std::chrono::milliseconds deadline = platform::now() + budget;
    QList<qint64> alive = co_await _unixAlivePids(pids);
    while (!alive.isEmpty() && platform::now() < deadline) {
        co_await platform::delay(platform::durations::strayExitPoll());
        alive = co_await _unixAlivePids(alive);
    }
    co_return alive;
}

// Asks with SIGTERM, waits, then forces with SIGKILL, and returns what is still there. For 10, 11
// and 12, where 10 ends on SIGTERM, 11 outlives both signals and 12 cannot be read, the result is
// 12 and 11. Such unreadable processes are reported without having been signalled.
QCoro::Task<QList<qint64>> SingboxService::_killUnixPids(QList<qint64> pids) {
    const Signalled term = co_await signalVerified(pids, SIGTERM);
    // A match that could not be checked is still there unless it has gone by itself.
    const QList<qint64> unverifiable = co_await _unixAlivePids(term.unverifiable);
    const QList<qint64> survivors = co_await _waitUnixExit(term.sent, platform::durations::strayTermGrace());
    if (survivors.isEmpty()) co_return unverifiable;
    const Signalled kill = co_await signalVerified(survivors, SIGKILL);
    // A survivor that is no longer our core (its id reused) is not ours to report.
    const QList<qint64> left = co_await _waitUnixExit(kill.sent, platform::durations::strayKillGrace());
    // A process can become unreadable between the two rounds, so the second round's unverifiable
    // ids are checked and merged as well.
    co_return unionOf(unionOf(unverifiable, left), co_await _unixAlivePids(kill.unverifiable));
}

// Gathers candidates by command line and by open file, drops those of other users, and ends the
// rest through _killUnixPids. What survives is only logged, or handed to a root script when
// allowElevation is set.
QCoro::Task<void> SingboxService::_killOrphanedDesktopProcesses(bool allowElevation) {
    try {
        const QString core = SingboxBinary::resolveRunnableBinaryPath();
        const QString support = platform::AppPaths::supportDirectory();
        const QString cache = support + QStringLiteral("/cache.db");
        QList<qint64> ids;
        auto add = [&ids](const QList<qint64> &more) {
            for (qint64 id : more)
                if (!ids.contains(id)) ids << id;
        };
        add(co_await _unixPidsByPattern(_regexEscape(core + QStringLiteral(" run"))));
        // Finds a core started from some other path, provided its configuration lies under the
        // support directory. Only the directory is escaped; the ".*" before it has to stay a
        // wildcard.
        add(co_await _unixPidsByPattern(QStringLiteral("run -c .*") + _regexEscape(support)));
        // Catches a holder that neither command-line pattern recognises. The executable check
        // before each signal still applies, so another program with the file open is not ended.
        if (isCacheFileLocked(cache)) add(co_await _unixCacheHolders(cache));
        ids.removeAll(static_cast<qint64>(QCoreApplication::applicationPid()));
        // Another user's process that only looks like a core is neither signalled nor
        // worth an administrator prompt.
        ids.removeIf([](qint64 id) { return !startedByUserOrHelper(id); });
        if (ids.isEmpty()) co_return;

        appLogger().warning(QStringLiteral("[SingboxService] stray core detected (PID %1), cleaning up")
                                .arg(joined(ids, QStringLiteral(","))));
        const QList<qint64> survivors = co_await _killUnixPids(ids);
        if (survivors.isEmpty()) {
            appLogger().info(QStringLiteral("[SingboxService] stray core cleaned up"));
            co_return;
        }
        if (!allowElevation) {
            appLogger().warning(QStringLiteral("[SingboxService] stray core survived (PID %1, no permission), cleanup deferred")
                                    .arg(joined(survivors, QStringLiteral(","))));
            co_return;
        }
        appLogger().warning(QStringLiteral("[SingboxService] root-owned stray core (PID %1), requesting admin cleanup")
                                .arg(joined(survivors, QStringLiteral(","))));
        // Verified once more right before the prompt; those that cannot be checked from
        // here are checked by root in the script (Linux).
        QList<qint64> verified;
        for (qint64 pid : survivors) {
            const QString exe = co_await _processExecutable(pid);
            const bool rootChecks = platform::AdminPrompt::currentBackend() == platform::AdminBackend::Linux;
            // An unreadable executable is accepted only on Linux, where the script checks the link
            // as root. The macOS script has no such check, so there the path must match here.
            if ((exe.isEmpty() && rootChecks) || _sweepableExecutables().contains(exe)) verified << pid;
        }
        // With nothing left to end, a password prompt would serve no purpose.
        if (!verified.isEmpty()) {
            const QString script = elevatedKillScript(verified);
            std::optional<QString> failure;
            try {
                co_await SingboxDaemon::_runElevatedMacScript(script);
            } catch (...) {
                failure = platform::describeException(std::current_exception());
            }
            if (failure) appLogger().warning(QStringLiteral("[SingboxService] elevated cleanup failed: ") + *failure);
        }
        // Asks about all the survivors, not just the verified ones, so a process left out of the
        // script is still reported as present.
        const QList<qint64> alive = co_await _unixAlivePids(survivors);
        if (alive.isEmpty()) appLogger().info(QStringLiteral("[SingboxService] root-owned stray core cleaned up"));
        else
            appLogger().warning(QStringLiteral("[SingboxService] stray core survived (PID %1, auth declined?)")
                                    .arg(joined(alive, QStringLiteral(","))));
    } catch (...) {
        // The sweep is best effort: errors end here in the log, so _prepareCacheFile goes on to
        // its second wait and its fallback names.
        appLogger().debug(QStringLiteral("[SingboxService] orphan cleanup error: ") + platform::describeException(std::current_exception()));
    }
}
