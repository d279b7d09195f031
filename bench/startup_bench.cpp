// Start-up and idle cost of the client against two programs built beside it: (c) a Qt
// Widgets program with one window and one label (bench/minimal_window.cpp) and (d) a
// plain Qt Widgets form with the sign-in screen's widgets, texts and font sizes in a
// window of the client's size (bench/signin_form_reference.cpp), the floor for drawing
// that screen. On two platforms:
//
// - offscreen: exec until the program reports its first painted frame;
// - X (an Xvfb of the benchmark's own, no window manager): exec until the pixels of the
//   program's window have settled, observed through X DAMAGE (bench/x_frame_watch.h). The
//   offscreen platform hides what only a display costs: graphics set-up, the window's
//   creation and mapping, the upload of the pixels.
//
// Cases: the two programs, the sign-in screen of a first launch (new settings and support
// folders, so the core is imported when the build ships one), the same first launch with
// a 36 MB core to import (a stand-in the benchmark makes: the build's core padded to that
// size, in a copy of the assets), and the dashboard of a saved session. Every round runs
// each case once, on each platform, one after another, so that a change of the machine's
// load touches every case alike; the figures are the medians of the times and of each
// round's ratio to (d) and (c).
//
// Then idle, once settled after the first frame: resident memory (VmRSS), the process's
// own memory (RssAnon: heap and other anonymous pages, no mapped files) and wake-ups per
// second (voluntary and involuntary context switches of every thread) of (c), (d), the
// sign-in screen, the dashboard with 200 nodes and the demo account's four notices (their
// carousel turns every 4 s), and the settings tab of that dashboard, opened once the
// dashboard has settled and measured from 2 s after it was painted (the client takes
// the tap through its standard input, QELM_BENCH_INPUT), on X and offscreen.
//
// The panel is the fake panel's demo account on 127.0.0.1 (QELM_BENCH_PORT, default
// 18490), the port the client's built-in configuration names: build and run it with
// bench/run, which prepares that build.
//
//     startup_bench [--runs N] [--idle SECONDS] [--platforms offscreen,x] [--compare BINDIR]
//                   [--callgrind DIR]
//
// --compare adds the two client cases of another build of the client (its bin/ folder,
// built the way bench/run builds) to every round, to compare two versions side by side.
// --callgrind DIR counts instead the instructions each case runs to its first frame, every
// thread together, under valgrind's callgrind (a count the machine's load does not
// change), once per case and platform; the profiles stay in DIR for callgrind_annotate.

#include "bench_support.h"
#include "demo_panel.h"

#include "platform/app_paths.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#ifdef QELM_BENCH_X
#include "x_frame_watch.h"
#endif

#include <algorithm>
#include <csignal>
#include <map>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

using json = nlohmann::json;

struct Options {
    QString compare;
    QString callgrind;
    int runs = 7;
    int idleSeconds = 10;
    int port = 18490;
    QStringList platforms{QStringLiteral("offscreen"), QStringLiteral("x")};
};

// Where a program runs: the offscreen platform, or the benchmark's X server.
struct Platform {
    QString name;
    QString display;  // empty: offscreen
};

// A fresh home for one run on `platform`.
QProcessEnvironment freshEnvironment(const QString &home, const Platform &platform, bool probeExit) {
    QProcessEnvironment env = bench::freshHomeEnvironment(home);
    if (platform.display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QELM_FIRST_FRAME"), probeExit ? QStringLiteral("exit") : QStringLiteral("report"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), platform.display);
        env.remove(QStringLiteral("QELM_FIRST_FRAME"));
    }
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

// Each program runs in a process group of its own, so that it ends with every child it
// started (the dashboard's core).
void startInOwnGroup(QProcess &p, const QString &program, const QProcessEnvironment &env) {
    p.setProcessEnvironment(env);
    p.setProgram(program);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setChildProcessModifier([] { setsid(); });
    p.start();
    p.setProperty("group", p.processId());
}

// Starts `program` and waits for its first frame: on X for its pixels to settle, else
// for its "first-frame" line. The milliseconds from the start, or -1 when it did not
// come within a minute.
qint64 startAndWaitForFrame(QProcess &p, const QString &program, const QProcessEnvironment &env,
                            const Platform &platform) {
    QElapsedTimer watch;
#ifdef QELM_BENCH_X
    if (!platform.display.isEmpty()) {
        bench::FrameWatch frames;
        if (!frames.open(platform.display)) {
            std::fprintf(stderr, "cannot watch the X server %s\n", qPrintable(platform.display));
            return -1;
        }
        watch.start();
        startInOwnGroup(p, program, env);
        const qint64 ms = frames.settled(watch, p);
        if (ms < 0)
            std::fprintf(stderr, "%s: no settled frame on X (%s)\n", qPrintable(program),
                         p.readAllStandardError().right(400).constData());
        return ms;
    }
#else
    (void)platform;
#endif
    watch.start();
    startInOwnGroup(p, program, env);
    QByteArray out;
    while (watch.elapsed() < 60000) {
        if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning) break;
        out += p.readAllStandardOutput();
        if (out.contains("first-frame")) return watch.elapsed();
    }
    std::fprintf(stderr, "%s: no first frame (%s)\n", qPrintable(program), p.readAllStandardError().right(400).constData());
    return -1;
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
    bool idle;       // also measured idle
    bool timed = true;  // its start-up is timed
    int tab = -1;       // idle on this tab of the dashboard, tapped once settled
};

// Context switches of each thread of `pid` so far, by thread.
std::map<QString, qint64> contextSwitches(qint64 pid) {
    std::map<QString, qint64> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                out[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return out;
}

// The switches between two readings: of the threads alive at the second, since the
// first (or since their start); a thread that ended between them is not counted.
qint64 switchesBetween(const std::map<QString, qint64> &before, const std::map<QString, qint64> &after) {
    qint64 n = 0;
    for (const auto &[task, count] : after) {
        const auto it = before.find(task);
        n += count - (it == before.end() ? 0 : it->second);
    }
    return n;
}

// Waits `ms` while reading what the program prints, so it never blocks on a full pipe;
// stops early once its output holds `until` (when given). Whether it did.
bool drainFor(QProcess &p, int ms, const QByteArray &until = {}) {
    QElapsedTimer watch;
    watch.start();
    QByteArray out;
    while (watch.elapsed() < ms) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        p.readAllStandardError();
        if (!until.isEmpty() && out.contains(until)) return true;
    }
    return false;
}

// Taps tab `tab` of the client's dashboard and waits until the tab has been painted.
bool openTab(QProcess &p, int tab) {
    const QByteArray line = "tab " + QByteArray::number(tab);
    p.write(line + '\n');
    return drainFor(p, 30000, line + ' ');
}

// Ends the program and what it started (its process group), without its exit clean-up.
void stopProcess(QProcess &p) {
    if (const qint64 group = p.property("group").toLongLong(); group > 0) ::kill(-pid_t(group), SIGKILL);
    p.waitForFinished(5000);
}

qint64 statusKiB(qint64 pid, const QByteArray &field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Where the resident memory of `pid` lies: the largest mappings by resident size, with
// their anonymous part (QELM_BENCH_SMAPS set).
void printLargestMappings(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return;
    std::map<QString, std::pair<qint64, qint64>> byName;  // rss, anonymous
    QString current;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !line.endsWith(" kB")) {
            current = parts.size() >= 6 ? QString::fromLocal8Bit(parts[5]).section(QLatin1Char('/'), -1) : QStringLiteral("[anon]");
        } else if (line.startsWith("Rss:")) {
            byName[current].first += parts.value(1).toLongLong();
        } else if (line.startsWith("Anonymous:")) {
            byName[current].second += parts.value(1).toLongLong();
        }
    }
    std::vector<std::pair<qint64, QString>> order;
    for (const auto &[name, sizes] : byName) order.emplace_back(sizes.first, name);
    std::sort(order.rbegin(), order.rend());
    for (size_t i = 0; i < order.size() && i < 16; ++i)
        std::printf("      %6.1f MiB (own %5.1f)  %s\n", order[i].first / 1024.0, byName[order[i].second].second / 1024.0,
                    qPrintable(order[i].second));
}

// The instructions (every thread) `program` runs from its start to its first frame under
// callgrind, the profile written to `profile`; -1 when it reported no frame.
qint64 instructionsToFrame(const QString &program, QProcessEnvironment env, const QString &profile) {
    // The program reports its frame and ends, on X as offscreen.
    env.insert(QStringLiteral("QELM_FIRST_FRAME"), QStringLiteral("exit"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("valgrind"), {QStringLiteral("--tool=callgrind"), QStringLiteral("--callgrind-out-file=") + profile,
                                         program});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (!p.readAllStandardOutput().contains("first-frame")) {
        std::fprintf(stderr, "%s: no first frame under callgrind (%s)\n", qPrintable(program),
                     p.readAllStandardError().right(400).constData());
        return -1;
    }
    QFile f(profile);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("summary:") || line.startsWith("totals:"))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

double medianOf(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x <= 0; }), v.end());
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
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
        if (args[i] == QLatin1String("--platforms")) o.platforms = args[i + 1].split(QLatin1Char(','));
        if (args[i] == QLatin1String("--compare")) o.compare = args[i + 1];
        if (args[i] == QLatin1String("--callgrind")) o.callgrind = QDir(args[i + 1]).absolutePath();
    }

    // The panel: the demo account, with 200 servers.
    fakepanel::Options panelOptions;
    panelOptions.port = o.port;
    fakepanel::FakePanel panel(panelOptions);
    const auto account = bench::installDemoAccount(panel);

    const QString bin = QCoreApplication::applicationDirPath();
    const QString assets = QDir(bin + QStringLiteral("/../assets")).absolutePath();
    // The reference form reads the client's translations.
    qputenv("QELM_ASSETS_DIR", assets.toLocal8Bit());
    QTemporaryDir root;
    const QString largeCoreAssets = assetsWithLargeCore(root.path(), assets, 36LL * 1024 * 1024);
    if (largeCoreAssets.isEmpty()) std::fprintf(stderr, "no assets to copy: the 36 MB core case is left out\n");
    // (c) and (d) first: the ratios are taken to them.
    std::vector<Case> cases = {
        {"(c) one-label Qt window", bin + QStringLiteral("/minimal_window"), false, {}, true},
        {"(d) same-form reference", bin + QStringLiteral("/signin_form_reference"), false, {}, true},
        {"sign-in, first launch", bin + QStringLiteral("/QELM"), false, {}, true},
        {"dashboard, saved session", bin + QStringLiteral("/QELM"), true, {}, true},
        {"settings tab, from 2 s", bin + QStringLiteral("/QELM"), true, {}, true, false, 2},
    };
    if (!largeCoreAssets.isEmpty())
        cases.insert(cases.begin() + 3, {"first launch, 36 MB core", bin + QStringLiteral("/QELM"), false, largeCoreAssets, false});
    if (!o.compare.isEmpty()) {
        const QString other = o.compare + QStringLiteral("/QELM");
        // Its own assets, beside its bin/ folder.
        const QString otherAssets = QDir(o.compare + QStringLiteral("/../assets")).absolutePath();
        cases.push_back({"sign-in, compared build", other, false, otherAssets, true});
        cases.push_back({"dashboard, compared build", other, true, otherAssets, true});
    }

    std::vector<Platform> platforms;
#ifdef QELM_BENCH_X
    bench::Xvfb xvfb;
#endif
    for (const QString &name : o.platforms) {
        if (name == QLatin1String("offscreen")) platforms.push_back({name, {}});
#ifdef QELM_BENCH_X
        if (name == QLatin1String("x")) {
            if (xvfb.start()) platforms.push_back({name, xvfb.display()});
            else std::fprintf(stderr, "no Xvfb could be started: the X cases are left out\n");
        }
#else
        if (name == QLatin1String("x")) std::fprintf(stderr, "built without xcb-damage: the X cases are left out\n");
#endif
    }

    int homeNo = 0;
    auto newHome = [&](bool signedIn) {
        const QString home = root.path() + QStringLiteral("/home%1").arg(++homeNo);
        QDir().mkpath(home + QStringLiteral("/config"));
        if (signedIn) saveSession(home, o.port, account.email(), account.password());
        return home;
    };
    auto runOnce = [&](const Case &c, const Platform &platform) {
        QProcess p;
        QProcessEnvironment env = freshEnvironment(newHome(c.signedIn), platform, true);
        if (!c.assets.isEmpty()) env.insert(QStringLiteral("QELM_ASSETS_DIR"), c.assets);
        const qint64 ms = startAndWaitForFrame(p, c.program, env, platform);
        // Offscreen the program ends itself after its frame.
        if (platform.display.isEmpty()) p.waitForFinished(10000);
        stopProcess(p);
        return ms;
    };

    if (!o.callgrind.isEmpty()) {
        QDir().mkpath(o.callgrind);
        std::printf("LANG=%s; instructions to the first frame, every thread (callgrind), millions:\n",
                    qgetenv("LANG").constData());
        for (const Platform &platform : platforms) {
            std::vector<double> counts;
            std::vector<QString> profiles;
            for (size_t i = 0; i < cases.size(); ++i) {
                if (!cases[i].timed) {
                    counts.push_back(0);
                    profiles.emplace_back();
                    continue;
                }
                QProcessEnvironment env = freshEnvironment(newHome(cases[i].signedIn), platform, true);
                if (!cases[i].assets.isEmpty()) env.insert(QStringLiteral("QELM_ASSETS_DIR"), cases[i].assets);
                profiles.push_back(QStringLiteral("%1/callgrind.%2.%3.%4")
                                       .arg(o.callgrind, platform.name, QString::fromLatin1(qgetenv("LANG")))
                                       .arg(i));
                counts.push_back(double(instructionsToFrame(cases[i].program, env, profiles.back())));
            }
            for (size_t i = 0; i < cases.size(); ++i) {
                if (!cases[i].timed) continue;
                std::printf("  %-9s %-26s %8.1f M  %5.2fx (d)  %5.2fx (c)  %s\n", qPrintable(platform.name), cases[i].name,
                            counts[i] / 1e6, ratio(counts[i], counts[1]), ratio(counts[i], counts[0]),
                            qPrintable(profiles[i]));
            }
        }
        return 0;
    }

    std::printf("LANG=%s; %d interleaved rounds\n", qgetenv("LANG").constData(), o.runs);
    for (const Platform &platform : platforms) {
        // times[case][round]
        std::vector<std::vector<double>> times(cases.size());
        for (int round = 0; round < o.runs; ++round) {
            // Each round starts with another case, so no case always follows the same one.
            for (size_t k = 0; k < cases.size(); ++k) {
                const size_t i = (k + size_t(round)) % cases.size();
                if (cases[i].timed) times[i].push_back(double(runOnce(cases[i], platform)));
            }
        }
        std::printf("start-up to the first frame, %s (%s), medians:\n", qPrintable(platform.name),
                    platform.display.isEmpty() ? "the program's own first painted frame"
                                               : "the window's pixels settled, X DAMAGE");
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!cases[i].timed) continue;
            std::vector<double> toC, toD;
            for (int r = 0; r < o.runs; ++r) {
                toC.push_back(ratio(times[i][r], times[0][r]));
                toD.push_back(ratio(times[i][r], times[1][r]));
            }
            std::printf("  %-26s %7.1f ms  %5.2fx (d)  %5.2fx (c)\n", cases[i].name, medianOf(times[i]), medianOf(toD),
                        medianOf(toC));
        }
    }

    std::printf("idle once settled after the first frame (%d s measured):\n", o.idleSeconds);
    for (const Platform &platform : platforms) {
        for (const Case &c : cases) {
            if (!c.idle) continue;
            QProcess p;
            QProcessEnvironment env = freshEnvironment(newHome(c.signedIn), platform, false);
            if (c.tab >= 0) env.insert(QStringLiteral("QELM_BENCH_INPUT"), QStringLiteral("1"));
            const bool framed = startAndWaitForFrame(p, c.program, env, platform) >= 0;
            const qint64 pid = p.property("group").toLongLong();
            if (!framed) {
                stopProcess(p);
                continue;
            }
            // Settle: what follows the first frame (the dashboard connects, fetches its
            // nodes, measures their latency, updates rule sets) ends before idle starts;
            // at least 3 s, then until a second passes with at most 5 switches (60 s at
            // most).
            drainFor(p, 3000);
            for (int i = 0; i < 57; ++i) {
                const auto start = contextSwitches(pid);
                drainFor(p, 1000);
                if (switchesBetween(start, contextSwitches(pid)) <= 5) break;
            }
            // A tab tapped once the dashboard has settled, measured from 2 s after it was
            // painted.
            if (c.tab >= 0) {
                if (!openTab(p, c.tab)) {
                    std::fprintf(stderr, "%s: the tab was not painted\n", c.name);
                    stopProcess(p);
                    continue;
                }
                drainFor(p, 2000);
            }
            const auto before = contextSwitches(pid);
            QElapsedTimer watch;
            watch.start();
            drainFor(p, o.idleSeconds * 1000);
            const double seconds = watch.elapsed() / 1000.0;
            const qint64 switches = switchesBetween(before, contextSwitches(pid));
            std::printf("  %-9s %-26s RSS %6.1f MiB  own %5.1f MiB  %6.2f wake-ups/s\n", qPrintable(platform.name), c.name,
                        statusKiB(pid, "VmRSS") / 1024.0, statusKiB(pid, "RssAnon") / 1024.0,
                        switches / seconds);
            if (qEnvironmentVariableIsSet("QELM_BENCH_SMAPS")) printLargestMappings(pid);
            stopProcess(p);
        }
    }
    return 0;
}
