#pragma once
// A real X server for the tests that need one (Xvfb on a free display, ended with the
// object), with an optional window manager, and what a test asks of it: whether a
// window manager runs, and where a window with a given title is shown.

#include <QProcess>
#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <optional>

struct xcb_connection_t;

class XServer {
public:
    XServer();
    ~XServer();

    // Why the server or `windowManager` cannot run here (a program missing), or empty.
    static QString missing(const QString &windowManager = QString());

    // Starts Xvfb on a free display of its choice; false when it does not come up.
    bool start();
    // Starts a window manager on the display and waits until it manages the screen.
    bool startWindowManager(const QString &program);
    QString display() const { return m_display; }

    // The window titled `title` while it is viewable (it and every window above it
    // mapped), in screen coordinates; none while there is no such window, or when the
    // server does not answer within 2 s (a client holds it).
    std::optional<QRect> viewableWindow(const QString &title) const;
    // Whether some client holds the screen's window-management rights.
    bool windowManagerRunning() const;

    // This test program run again on the server, for the one test `test` (its full name)
    // alone, with `environment` (the system's unless given): whether that test passed, and
    // the end of the output to show when it did not.
    struct ChildRun {
        bool passed = false;
        std::string output;
    };
    ChildRun runTestOnIt(const QString &test,
                         QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const;

private:
    uint32_t root() const;
    QString m_display;
    xcb_connection_t *m_connection = nullptr;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
};
