#include "services/desktop_window.h"

#include "platform/window_controller.h"

QCoro::Task<void> setupDesktopWindow(QString title, bool show) {
    auto &wc = platform::WindowController::instance();
    co_await wc.ensureInitialized();
    platform::WindowOptions options;
    options.size = QSize(kWindowWidth, kWindowHeight);
    options.center = true;
    options.title = title;
    options.resizable = false;
    options.maximizable = false;
    // The title bar stays: without it the window could not be moved or closed on
    // desktops that draw no controls of their own.
    wc.apply(options);
    wc.setPreventClose(true);
    if (show) {
        wc.show();
        wc.focus();
    } else {
        // Not shown now: a login-item launch stays hidden until App shows it, and the
        // start-up shows the window with its first screen.
        wc.hide();
    }
}
