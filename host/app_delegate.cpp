/*
 * Answers whether the login item launched the application, brings windows back on reopen and ends
 * leftover cores at termination. Questions that arrive before onDidFinishLaunching wait in a
 * queue, which that call empties once the answer is known; later ones are answered on the spot.
 * The latest delegate constructed is the one instance() returns.
 */
#include "app_delegate.h"

#include "core_process.h"
#include "launch_at_login.h"

#include "platform/durations.h"
#include "platform/os/dock.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <syslog.h>

namespace {

AppDelegate *&current() {
    static AppDelegate *d = nullptr;
    return d;
}

void writeSystemLog(const QString &line) {
    const QByteArray utf8 = line.toUtf8();
    // The line goes in as an argument, not as the format, so a percent sign in it is printed as it
    // is.
    syslog(LOG_NOTICE, "%s", utf8.constData());
}

} // namespace

AppDelegate::AppDelegate(QStringList arguments, LogSink systemLog, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)), m_systemLog(systemLog ? std::move(systemLog) : LogSink(writeSystemLog)) {
    current() = this;
}

AppDelegate::~AppDelegate() {
    // A newer delegate may have taken the place; it must stay registered.
    if (current() == this) current() = nullptr;
}

AppDelegate *AppDelegate::instance() { return current(); }

void AppDelegate::queryLaunchedAtLogin(std::function<void(bool)> reply) {
    if (m_didFinishLaunching) {
        reply(m_launchedAtLogin);
        return;
    }
    m_pendingLaunchedAtLoginQueries.push_back(std::move(reply));
}

void AppDelegate::onDidFinishLaunching() {
    if (m_didFinishLaunching) return;
    m_launchedAtLogin = LaunchAtLogin::wasLaunchedAtLogin(m_arguments);
    m_didFinishLaunching = true;
    m_systemLog(QStringLiteral("[LaunchAtLogin] didFinishLaunching, launchedAtLogin=%1, pending queries=%2")
                       .arg(m_launchedAtLogin ? 1 : 0)
                       .arg(m_pendingLaunchedAtLoginQueries.size()));
    // The queue is moved out and the finished flag is already set, so a reply that asks again is
    // answered at once and cannot change the list being walked.
    auto replies = std::move(m_pendingLaunchedAtLoginQueries);
    m_pendingLaunchedAtLoginQueries.clear();
    for (auto &reply : replies) reply(m_launchedAtLogin);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) return true;
    platform::Dock::setActivationPolicy(platform::AdminPrompt::currentBackend(), platform::ActivationPolicy::Regular);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Menus and tooltips are top-level too; they open on their own.
        if (!w->isWindow() || w->windowType() == Qt::Desktop || w->windowType() == Qt::Popup ||
            w->windowType() == Qt::ToolTip)
            continue;
        w->show();
        w->raise();
        w->activateWindow();
    }
    return true;
}

void AppDelegate::killSingboxProcesses() {
    const QString pkill = QStandardPaths::findExecutable(QStringLiteral("pkill"));
    if (pkill.isEmpty()) return;
    QProcess tool;
    tool.setProgram(pkill);
    tool.setArguments(CoreProcess::strayToolArguments());
    tool.start();
    // Blocks the caller, with a limit on each wait, because no event loop can be counted on during
    // termination.
    if (!tool.waitForStarted(int(platform::durations::hostToolTimeout().count()))) return;
    if (!tool.waitForFinished(int(platform::durations::hostToolTimeout().count()))) tool.kill();
    // Collects the tool after a kill; returns at once when it has already finished.
    tool.waitForFinished(1000);
}
