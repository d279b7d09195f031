// From pressing "sign in" on a first launch to the home screen with the node list: the
// client as QELM runs it (the host's window and its core child process, App with its
// real engine), against the fake panel's demo account with 200 servers and the build's
// core (the fake core in bench/run's build), offscreen.
//
// Each run is a process of its own with a fresh home: it starts like QELM, waits for
// the sign-in screen and a second more (a user types meanwhile, and the start's
// background work ends), types the demo account into the fields and clicks the button
// with real input events, then prints the milliseconds from the click to each step the
// user sees: the dashboard, the subscription, the core running, the node list (the
// selector's members published to the node selector and the tray). The parent prints the
// medians, beside the waits that the client's design fixes on that way: the host's check
// of the started core (1.0 s), the engine's liveness wait after a start (1.5 s) and the
// first wait of the selector polling (3 s).
//
//     signin_nodes_bench [--runs N]

#include "bench_support.h"

#include "app_delegate.h"
#include "main.h"
#include "main_window.h"
#include "panel/demo_account.h"
#include "panel/fake_panel.h"
#include "screens/auth/login.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/home/home_state.h"
#include "services/connection/connection_controller.h"

#include "components/ios_style_input.h"
#include "platform/durations.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

namespace {

using json = nlohmann::json;

const char *const kSteps[] = {"dashboard", "subscription", "core running", "nodes shown"};

template <typename T>
T *find() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (T *found = w->findChild<T *>()) return found;
    return nullptr;
}

// One run, in this process: QELM's start, then the sign-in.
int child(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELM"));
    QApplication::setOrganizationDomain(QStringLiteral("ruvane.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    AppDelegate delegate(QApplication::arguments());
    MainWindow window;
    window.show();
    delegate.onDidFinishLaunching();
    appMain({});

    LoginScreen *login = nullptr;
    if (!bench::waitUntil([&] { return (login = find<LoginScreen>()) && login->isVisible(); }, 30000)) {
        std::fprintf(stderr, "no sign-in screen\n");
        return 1;
    }
    bench::waitUntil([] { return false; }, 1000);
    const QByteArray email = qgetenv("QELM_BENCH_EMAIL");
    const QByteArray password = qgetenv("QELM_BENCH_PASSWORD");
    const QList<IosStyleInput *> fields = login->findChildren<IosStyleInput *>();
    auto *submit = login->findChild<QPushButton *>(QStringLiteral("authSubmit"));
    if (fields.size() < 2 || !submit) {
        std::fprintf(stderr, "the sign-in screen has no fields or button\n");
        return 1;
    }
    QTest::keyClicks(fields[0]->lineEdit(), QString::fromUtf8(email));
    QTest::keyClicks(fields[1]->lineEdit(), QString::fromUtf8(password));
    QElapsedTimer watch;
    watch.start();
    QTest::mouseClick(submit, Qt::LeftButton);

    std::map<std::string, qint64> at;
    auto note = [&](const char *step, bool reached) {
        if (reached && !at.count(step)) at[step] = watch.elapsed();
    };
    const bool done = bench::waitUntil(
        [&] {
            note("dashboard", find<DashboardScreen>() != nullptr);
            HomePage *home = find<HomePage>();
            const ConnectionController *connection = home ? &home->state()->connection() : nullptr;
            note("subscription", connection && connection->subscribe().has_value());
            note("core running", connection && connection->coreRunning());
            note("nodes shown", connection && !connection->allNodes().isEmpty());
            return at.count("nodes shown") > 0;
        },
        60000);
    for (const char *step : kSteps) std::printf("step %s %lld\n", step, static_cast<long long>(at.count(step) ? at[step] : -1));
    std::fflush(stdout);
    return done ? 0 : 1;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child") return child(argc, argv);
    QCoreApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--runs")) runs = std::max(1, args[i + 1].toInt());

    fakepanel::Options panelOptions;
    panelOptions.port = qEnvironmentVariableIntValue("QELM_BENCH_PORT") ? qEnvironmentVariableIntValue("QELM_BENCH_PORT") : 18490;
    fakepanel::FakePanel panel(panelOptions);
    const auto account = fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile());
    account.install(panel);
    json servers = json::array();
    for (int i = 0; i < 200; ++i)
        servers.push_back({{"type", "shadowsocks"}, {"name", "Node " + std::to_string(i)}, {"host", "203.0.113.10"},
                           {"port", 10000 + i}, {"cipher", "aes-256-gcm"}, {"rate", 1.0}});
    panel.on("GET", "/api/v1/user/server/fetch", fakepanel::Answer::data(servers));

    QTemporaryDir root;
    std::map<std::string, std::vector<double>> times;
    for (int run = 0; run < runs; ++run) {
        const QString home = root.path() + QStringLiteral("/home%1").arg(run);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *dir : {"config", "data", "cache"}) QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("QELM_BENCH_EMAIL"), QString::fromStdString(account.email()));
        env.insert(QStringLiteral("QELM_BENCH_PASSWORD"), QString::fromStdString(account.password()));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationFilePath());
        p.setArguments({QStringLiteral("--child")});
        // A group of its own: it ends with the core it started.
        p.setChildProcessModifier([] { setsid(); });
        p.start();
        const qint64 group = p.processId();
        if (!p.waitForFinished(120000)) std::fprintf(stderr, "run %d did not finish\n", run + 1);
        if (group > 0) ::kill(-pid_t(group), SIGKILL);
        p.waitForFinished(5000);
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            if (!line.startsWith("step ")) continue;
            const int cut = line.lastIndexOf(' ');
            const double ms = line.mid(cut + 1).toDouble();
            if (ms >= 0) times[line.mid(5, cut - 5).toStdString()].push_back(ms);
        }
        if (p.exitCode() != 0) std::fprintf(stderr, "run %d: %s\n", run + 1, p.readAllStandardError().right(600).constData());
    }

    using namespace platform::durations;
    const double fixed = double((coreLivenessCheck() + coreStartLiveness() + selectorFirstWait()).count());
    std::printf("sign-in pressed to the home screen with nodes, median of %d runs (fake core):\n", runs);
    for (const char *step : kSteps) std::printf("  %-14s %7.0f ms\n", step, median(times[step]));
    std::printf("  the waits fixed on that way: %.0f ms (host check %lld + liveness %lld + selector %lld); "
                "beyond them: %.0f ms\n",
                fixed, static_cast<long long>(coreLivenessCheck().count()),
                static_cast<long long>(coreStartLiveness().count()), static_cast<long long>(selectorFirstWait().count()),
                median(times["nodes shown"]) - fixed);
    return 0;
}
