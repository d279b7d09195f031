// QELM: the desktop executable. Creates the application, its delegate and its window,
// then hands control to App.
#include "main.h"

#include "app_delegate.h"
#include "main_window.h"
#include "quit_requests.h"
#include "single_instance.h"

#include <QApplication>

int main(int argc, char **argv) {
    // No graphics context is made at start: the support chat's web engine gets the one it
    // needs when the chat first opens (components/chat_web_view).
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QELM"));
    QApplication::setOrganizationDomain(QStringLiteral("ruvane.com"));
    // Closing the last window leaves the application running in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // One application per user: a second launch brings the running one's window.
    SingleInstance instance;
    if (!instance.claim()) return SingleInstance::askRunningToShow(instance.path(), std::chrono::seconds(10)) ? 0 : 1;

    AppDelegate delegate(QApplication::arguments());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
#ifdef Q_OS_MACOS
    // Clicking the dock icon activates the application; without a visible window that
    // brings the window back.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive) return;
        bool visible = false;
        for (QWidget *w : QApplication::topLevelWidgets()) visible = visible || w->isVisible();
        delegate.applicationShouldHandleReopen(visible);
    });
#endif

    // A quit request of the system becomes App's exit request, which cleans up first.
    QuitRequests quitRequests;
    quitRequests.install();

    MainWindow window;
    // Ordered on screen as at launch; the window keeps itself hidden until App shows it.
    window.show();
    instance.setShowHandler([&delegate, &window] {
        delegate.applicationShouldHandleReopen(false);
        return window.isVisible();
    });
    // Launching has finished: the window and the channels exist, and the event loop runs
    // next. App's first question ("launchedAtLogin") is answered in its first pass.
    delegate.onDidFinishLaunching();
    // App's entry point gets no arguments: a login launch reaches it through the
    // channel method "launchedAtLogin".
    appMain({});
    return app.exec();
}
