#include "bench_input.h"

#include "first_frame_probe.h"
#include "main.h"
#include "screens/dash/dashboard.h"

#include "platform/test_hooks.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

namespace {

QPointer<DashboardScreen> &target() {
    static QPointer<DashboardScreen> dashboard;
    return dashboard;
}

void run(const QByteArray &line) {
    const QList<QByteArray> words = line.simplified().split(' ');
    DashboardScreen *dash = target();
    if (words.size() != 2 || words[0] != "tab" || !dash) return;
    bool ok = false;
    const int index = words[1].toInt(&ok);
    if (!ok || index < 0 || index > 2) return;
    dash->onTabTapped(index);
    first_frame::watch(dash->page(index), [index] {
        std::printf("tab %d %lld\n", index, static_cast<long long>(startupWatch().elapsed()));
        std::fflush(stdout);
    });
}

// Reads standard input line by line for the life of the process.
void startReading() {
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pending = QByteArray()]() mutable {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // The benchmark closed its end.
            notifier->setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            run(line);
        }
    });
}

} // namespace

namespace bench_input {

void attach(DashboardScreen *dashboard) {
    if (!platform::testOverride("QELM_BENCH_INPUT")) return;
    static bool reading = false;
    target() = dashboard;
    if (reading) return;
    reading = true;
    startReading();
}

} // namespace bench_input
