/*
 * Builds the rows an application picker can show, from two independent sources. For running
 * processes, a listing chosen by backend (output of ps, or a walk over a procfs tree) yields raw
 * lines, which are reduced to file names, made unique and sorted. For installed applications, the
 * host's JSON reply is turned into rows one element at a time. The gathering is asynchronous while
 * both conversions are plain functions of their input, and no state is kept between calls.
 */
#include "services/app_list_service.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/durations.h"
#include "platform/method_channel.h"
#include "services/app_logger.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>

#include <unistd.h>

using nlohmann::json;

namespace {

// This user's processes that run an executable, by its path. Kernel threads (and a
// process that has ended meanwhile) have none and are left out: the short name the
// kernel keeps for them ("kworker/0:1H") names no program a rule can match. Stops at the
// deadline with what it has.
QCoro::Task<QStringList> linuxProcessLines(QString root, std::chrono::milliseconds deadline) {
    QStringList lines;
    const uint me = ::getuid();
    const QStringList pids = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int seen = 0;
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric) continue;
        // The deadline is a reading of this same clock plus the limit, so the two compare
        // directly. Lines gathered before the cut are still returned.
        if (platform::now() >= deadline) {
            appLogger().warning(QStringLiteral("[AppList] process listing cut at its time limit"));
            break;
        }
        const QString dir = root + QLatin1Char('/') + pid;
        // The owner of the numbered directory is the user of the process. A process that has just
        // ended has no readable owner here and is skipped as well.
        if (QFileInfo(dir).ownerId() != me) continue;
        const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        if (!exe.isEmpty()) lines << exe;
        // Let the window breathe on machines with many processes.
        if (++seen % 256 == 0) co_await platform::delay(std::chrono::milliseconds(0));
    }
    co_return lines;
}

} // namespace

std::vector<PickableEntry> AppListService::entriesFromProcessLines(const QStringList &lines) {
    // The set drops exact duplicates only: "Code" and "code" stay two entries.
    std::set<QString> names;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('('))) continue;
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole line; "/usr/bin/ssh"
        // gives mid(9), "ssh". A line ending in a slash gives an empty name and is dropped below.
        const QString name = line.mid(line.lastIndexOf(QLatin1Char('/')) + 1);
        if (!name.isEmpty()) names.insert(name);
    }
    std::vector<QString> sorted(names.begin(), names.end());
    // Names equal when case is ignored keep the set's order, so "Code" comes before "code" on
    // every run.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.toLower() < b.toLower();
    });
    std::vector<PickableEntry> out;
    out.reserve(sorted.size());
    for (const QString &n : sorted) out.push_back({n, n, {}});
    return out;
}

QCoro::Task<std::vector<PickableEntry>> AppListService::fetchRunningProcesses(platform::AdminBackend backend,
                                                                             QString procRoot) {
    QStringList lines;
    const std::chrono::milliseconds deadline = platform::now() + platform::durations::processListLimit();
    try {
        if (backend == platform::AdminBackend::MacOS) {
            platform::CommandOptions options;
            options.timeout = platform::durations::processListLimit();
            auto run = platform::CommandRunner::run(QStringLiteral("ps"), {QStringLiteral("-axo"), QStringLiteral("comm=")}, options);
            const platform::CommandResult result = co_await std::move(run);
            // A timeout is only logged; the output received until then is still used.
            if (result.timedOut) appLogger().warning(QStringLiteral("[AppList] ps ran out of time"));
            lines = result.stdOut.split(QLatin1Char('\n'));
        } else {
            auto read = linuxProcessLines(procRoot, deadline);
            lines = co_await std::move(read);
        }
    } catch (...) {
        // A throw leaves the lines unassigned, so the caller gets an empty list and no exception.
        appLogger().debug(QStringLiteral("[AppList] process listing failed: ") + platform::describeException(std::current_exception()));
    }
    co_return entriesFromProcessLines(lines);
}

std::vector<PickableEntry> AppListService::entriesFromInstalledApps(const json &reply) {
    std::vector<PickableEntry> out;
    if (!reply.is_array()) return out;
    // A missing key and a value of another type both come back as empty text, so the checks below
    // cover both.
    auto textOf = [](const json &map, const char *key) {
        const auto it = map.find(key);
        return it != map.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
    };
    for (const json &element : reply) {
        if (!element.is_object()) continue;
        const QString package = textOf(element, "packageName");
        if (package.isEmpty()) continue;
        const QString name = textOf(element, "appName");
        QByteArray icon;
        if (const auto it = element.find("icon"); it != element.end() && it->is_string() && !it->get<std::string>().empty()) {
            const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            // A picture that is not valid Base64 leaves the icon empty; the row itself is kept.
            if (decoded) icon = *decoded;
        }
        // An application without a name is labelled with its package. Rows keep the order of the
        // reply and repeated packages are not merged.
        out.push_back({name.isEmpty() ? package : name, package, icon});
    }
    return out;
}

QCoro::Task<std::vector<PickableEntry>> AppListService::fetchInstalledApps() {
    const platform::MethodChannel channel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App);
    auto call = channel.invokeMethod(QStringLiteral("getInstalledApps"));
    const json reply = co_await std::move(call);
    co_return entriesFromInstalledApps(reply);
}
