// Start-up and idle cost of the client against a minimal Qt Widgets program
// (bench/minimal_window.cpp) built beside it:
//
// - exec until the first frame of the sign-in screen (a first launch: new settings and
//   support folders, so the core is imported when the build ships one), of the same
//   first launch with a 36 MB core to import (a stand-in the benchmark makes: the
//   build's core padded to that size, in a copy of the assets), and of the dashboard
//   with a saved session, as medians of several runs, and their ratio to the minimal
//   program's;
// - resident memory (VmRSS) and wake-ups per second (voluntary and involuntary context
//   switches of every thread) while idle: the minimal program, the sign-in screen and
//   the dashboard with 200 nodes.
//
// The panel is the fake panel's demo account on 127.0.0.1 (QELM_BENCH_PORT, default
// 18490), the port the client's built-in configuration names: build and run it with
// bench/run, which prepares that build.
//
//     startup_bench [--runs N] [--idle SECONDS]

#include "panel/demo_account.h"
#include "panel/fake_panel.h"

#include "platform/app_paths.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using json = nlohmann::json;

struct Options {
    int runs = 7;
    int idleSeconds = 10;
    int port = 18490;
};

// A fresh home for one run: settings, data and cache of its own.
QProcessEnvironment freshEnvironment(const QString &home, bool probeExit) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *dir : {"config", "data", "cache"}) QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No session bus: the keyring is unreachable and answers at once.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    env.insert(QStringLiteral("QELM_FIRST_FRAME"), probeExit ? QStringLiteral("exit") : QStringLiteral("report"));
    return env;
}

// A copy of the build's assets whose core is padded to `bytes` (an executable runs the
// same with data after its end): the size of a real core, for the first import. Empty
// when the build has no assets.
QString assetsWithLargeCore(const QString &root, const QString &assets, qint64 bytes) {
    const QString target = root + QStringLiteral("/assets-large-core");
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), assets, target});
    if (!copy.waitForFinished(60000) || copy.exitCode() != 0) return {};
    QDir().mkpath(target + QStringLiteral("/core"));
    QFile core(target + QStringLiteral("/core/sing-box"));
    if (!core.open(QIODevice::ReadWrite)) return {};
    if (core.size() < bytes && !core.resize(bytes)) return {};
    core.setPermissions(core.permissions() | QFileDevice::ExeOwner);
    return target;
}

// Starts `program` and waits for its "first-frame" line; the milliseconds from the
// start, or -1 when it did not come within a minute.
qint64 startAndWaitForFrame(QProcess &p, const QString &program, const QProcessEnvironment &env) {
    p.setProcessEnvironment(env);
    p.setProgram(program);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer watch;
    watch.start();
    p.start();
    QByteArray out;
    while (watch.elapsed() < 60000) {
        if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning) break;
        out += p.readAllStandardOutput();
        if (out.contains("first-frame")) return watch.elapsed();
    }
    std::fprintf(stderr, "%s: no first frame (%s)\n", qPrintable(program), p.readAllStandardError().right(400).constData());
    return -1;
}

double median(std::vector<qint64> v) {
    v.erase(std::remove(v.begin(), v.end(), -1), v.end());
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? double(v[n / 2]) : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Signs in to the demo account and keeps the session where the client finds a token
// saved by an earlier version (the preferences), so it opens on the dashboard.
void saveSession(const QString &home, int port, const std::string &email, const std::string &password) {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Post("/api/v1/passport/auth/login", json{{"email", email}, {"password", password}}.dump(),
                                    "application/json");
    std::string token = "bench-token";
    if (answer && answer->status == 200) {
        const json doc = json::parse(answer->body, nullptr, false);
        if (doc.is_object() && doc.contains("data")) token = doc["data"].value("auth_data", token);
    } else {
        std::fprintf(stderr, "sign-in at the fake panel failed; the dashboard runs with a stand-in token\n");
    }
    platform::Preferences::useFileForTesting(home + QStringLiteral("/config/") + platform::AppPaths::bundleId() +
                                             QStringLiteral("/preferences.ini"));
    platform::Preferences::setString(QStringLiteral("auth_token"), QString::fromStdString(token));
    platform::Preferences::useFileForTesting({});
}

struct Case {
    const char *name;
    QString program;
    bool signedIn;
    QString assets;  // the assets folder the client reads, when not its own
};

// Context switches of every thread of `pid` so far.
qint64 contextSwitches(qint64 pid) {
    qint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

qint64 residentKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Waits `ms` while reading what the program prints, so it never blocks on a full pipe.
void drainFor(QProcess &p, int ms) {
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < ms) {
        p.waitForReadyRead(100);
        p.readAllStandardOutput();
        p.readAllStandardError();
    }
}

void stopProcess(QProcess &p) {
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (const int port = qEnvironmentVariableIntValue("QELM_BENCH_PORT")) o.port = port;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs")) o.runs = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--idle")) o.idleSeconds = std::max(1, args[i + 1].toInt());
    }

    // The panel: the demo account, with 200 servers.
    fakepanel::Options panelOptions;
    panelOptions.port = o.port;
    fakepanel::FakePanel panel(panelOptions);
    const auto account = fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile());
    account.install(panel);
    json servers = json::array();
    for (int i = 0; i < 200; ++i)
        servers.push_back({{"type", "shadowsocks"}, {"name", "Node " + std::to_string(i)}, {"host", "203.0.113.10"},
                           {"port", 10000 + i}, {"cipher", "aes-256-gcm"}, {"rate", 1.0}});
    panel.on("GET", "/api/v1/user/server/fetch", fakepanel::Answer::data(servers));

    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir root;
    const QString largeCoreAssets =
        assetsWithLargeCore(root.path(), QDir(bin + QStringLiteral("/../assets")).absolutePath(), 36LL * 1024 * 1024);
    if (largeCoreAssets.isEmpty()) std::fprintf(stderr, "no assets to copy: the 36 MB core case is left out\n");
    std::vector<Case> cases = {
        {"minimal Qt program", bin + QStringLiteral("/minimal_window"), false, {}},
        {"sign-in, first launch", bin + QStringLiteral("/QELM"), false, {}},
        {"dashboard, saved session", bin + QStringLiteral("/QELM"), true, {}},
    };
    if (!largeCoreAssets.isEmpty())
        cases.insert(cases.begin() + 2, {"first launch, 36 MB core", bin + QStringLiteral("/QELM"), false, largeCoreAssets});

    int homeNo = 0;
    auto newHome = [&](bool signedIn) {
        const QString home = root.path() + QStringLiteral("/home%1").arg(++homeNo);
        QDir().mkpath(home + QStringLiteral("/config"));
        if (signedIn) saveSession(home, o.port, account.email(), account.password());
        return home;
    };

    std::printf("start-up to the first painted frame, median of %d runs:\n", o.runs);
    std::vector<double> medians;
    for (const Case &c : cases) {
        std::vector<qint64> times;
        for (int run = 0; run < o.runs; ++run) {
            QProcess p;
            QProcessEnvironment env = freshEnvironment(newHome(c.signedIn), true);
            if (!c.assets.isEmpty()) env.insert(QStringLiteral("QELM_ASSETS_DIR"), c.assets);
            const qint64 ms = startAndWaitForFrame(p, c.program, env);
            times.push_back(ms);
            if (!p.waitForFinished(10000)) stopProcess(p);
        }
        medians.push_back(median(times));
        std::printf("  %-26s %7.1f ms  (%.2fx the minimal program)\n", c.name, medians.back(),
                    medians.front() > 0 ? medians.back() / medians.front() : 0.0);
    }

    std::printf("idle once settled after the first frame (%d s measured):\n", o.idleSeconds);
    double minimalRss = 0;
    for (const Case &c : cases) {
        if (!c.assets.isEmpty()) continue;  // idle cost is the same as the first launch's
        QProcess p;
        if (startAndWaitForFrame(p, c.program, freshEnvironment(newHome(c.signedIn), false)) < 0) {
            stopProcess(p);
            continue;
        }
        // Settle: what follows the first frame (the dashboard connects, fetches its
        // nodes, measures their latency, updates rule sets) ends before idle starts; at
        // least 3 s, then until a second passes with at most 5 switches (60 s at most).
        const qint64 pid = p.processId();
        drainFor(p, 3000);
        for (int i = 0; i < 57; ++i) {
            const qint64 start = contextSwitches(pid);
            drainFor(p, 1000);
            if (contextSwitches(pid) - start <= 5) break;
        }
        const qint64 before = contextSwitches(pid);
        QElapsedTimer watch;
        watch.start();
        drainFor(p, o.idleSeconds * 1000);
        const double seconds = watch.elapsed() / 1000.0;
        const qint64 after = contextSwitches(pid);
        const double rss = residentKiB(pid) / 1024.0;
        if (minimalRss == 0) minimalRss = rss;
        std::printf("  %-26s RSS %6.1f MiB (%.2fx)  %6.2f wake-ups/s\n", c.name, rss, rss / minimalRss,
                    (after - before) / seconds);
        stopProcess(p);
    }
    return 0;
}
