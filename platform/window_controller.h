#pragma once
// The desktop window controller: the one top-level window of the application, its
// options, its visibility and its close button.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

// Named only: the services that show, hide or focus the window include no widget header.
class QWidget;

namespace platform {

class WindowListener {
public:
    virtual ~WindowListener() = default;
    // The close button was pressed while closing is prevented.
    virtual void onWindowClose() {}
};

struct WindowOptions {
    QSize size;
    bool center = true;
    QString title;
    bool resizable = false;
    bool maximizable = false;
};

class WindowController : public QObject {
    Q_OBJECT
public:
    static WindowController &instance();

    // The window being controlled: the one set here, else the window of the host's
    // application view. Null when there is none (tests without a window).
    QWidget *window() const;
    void setWindow(QWidget *window);

    // Completes once the controller can take options (at once here: the host creates
    // the window before App's entry point runs).
    QCoro::Task<void> ensureInitialized();
    void apply(const WindowOptions &options);
    // While on, the close button reports to the listeners instead of closing.
    void setPreventClose(bool prevent);
    bool isPreventClose() const { return m_preventClose; }

    void show();
    void focus();
    void hide();
    bool isVisible() const;
    // Whether a hidden window can be brought back from the desktop's tray (the menu bar
    // always can on macOS).
    bool canHideToTray() const;
    // Closes the window for good (with close prevention off the close goes through).
    // Ending the application is the exit request's business (platform/app_lifecycle.h).
    void destroy();

    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);
    bool hasListener(WindowListener *listener) const;

    // Forgets the window, the listeners and the close switch (tests).
    static void resetForTesting();

signals:
    // The window was shown (true) or hidden (false): put away to the tray and brought
    // back, by whatever means. Focus moving to another application is neither.
    void visibilityChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWidget *window);
    // Sizes and places a fixed-size window inside its screen's available area.
    void fit(QWidget *window);
    QPointer<QWidget> m_window;
    // The content size of a fixed-size window as designed (invalid: none).
    QSize m_fixedContent;
    // Placed with a guessed frame: placed again once the real one is known.
    bool m_fitWhenShown = false;
    QPointer<QWidget> m_watched;
    bool m_preventClose = false;
    std::vector<WindowListener *> m_listeners;
};

} // namespace platform
