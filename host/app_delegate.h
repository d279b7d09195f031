#pragma once
// The host application's delegate: knows whether this launch came from the login
// item (answering early questions once launching has finished), brings the window back
// on reopen, and ends the host's own cores when the application terminates.

#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `arguments` are the process's arguments, the program first.
    // Where the host's one log line goes.
    using LogSink = std::function<void(const QString &line)>;
    // `systemLog`: the system log unless given.
    explicit AppDelegate(QStringList arguments, LogSink systemLog = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The delegate of this process, or none.
    static AppDelegate *instance();

    // Answers "was this a login launch" at once after launching finished, else once it
    // has (oldest question first).
    void queryLaunchedAtLogin(std::function<void(bool)> reply);
    // The application has finished launching.
    void onDidFinishLaunching();

    bool launchedAtLogin() const { return m_launchedAtLogin; }
    bool didFinishLaunching() const { return m_didFinishLaunching; }
    int pendingQueries() const { return int(m_pendingLaunchedAtLoginQueries.size()); }

    // Closing the last window leaves the application running in the menu bar.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // The user opened the application again: without a visible window the dock icon
    // returns and every window comes to the front. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationSupportsSecureRestorableState() const { return true; }
    void applicationWillTerminate() { killSingboxProcesses(); }

    // Ends every core still running from the support-directory copy; waits for the
    // tool (bounded) and ignores every failure.
    void killSingboxProcesses();

private:
    QStringList m_arguments;
    LogSink m_systemLog;
    bool m_launchedAtLogin = false;
    bool m_didFinishLaunching = false;
    std::vector<std::function<void(bool)>> m_pendingLaunchedAtLoginQueries;
};
