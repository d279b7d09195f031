#pragma once
// An embedded web view for the support chat. The web engine is large, so it lives in a
// module of its own (QelmWebView beside App's library) that is loaded the first time a
// view is made: until the chat opens it costs no memory, and no graphics context exists.
//
// Every view has a private, off-the-record profile (nothing is written to disk, and it
// goes with the view); the page asks the owner before any navigation and never opens a
// window of its own.

#include <QUrl>
#include <QWidget>

#include <functional>

class ChatWebView : public QWidget {
    Q_OBJECT
public:
    // Whether a navigation may proceed in the view: target, main frame, followed link.
    using NavigationFilter = std::function<bool(const QUrl &target, bool mainFrame, bool linkClicked)>;

    // A new view, or null when the module cannot be loaded (the reason is logged once).
    static ChatWebView *create(QWidget *parent = nullptr);
    // Loads the module at `file` and finds its factory; false, with the reason logged,
    // when either fails.
    static bool _moduleLoads(const QString &file);

    virtual void load(const QUrl &url) = 0;
    // Runs `script` in the loaded page without waiting for it.
    virtual void runScript(const QString &script) = 0;
    virtual QUrl url() const = 0;
    // Called before every navigation; a refused one does not happen.
    virtual void setNavigationFilter(NavigationFilter filter) = 0;
    // Drops the cookies and visited links of the view's profile (its memory cache and
    // storage go with the view).
    virtual void clearBrowsingData() = 0;

signals:
    // A page finished loading (every time, also after navigations inside the chat).
    void loadFinished(bool ok);
    // The page asked for a new window (a link with a target, window.open); none opens.
    void newWindowRequested(const QUrl &url);
    // The user pressed a mouse button, or Return, Enter or Space, in the view: input that
    // the page's scripts cannot make.
    void userActed();

protected:
    using QWidget::QWidget;
};

// The module's factory, resolved by name.
extern "C" {
using ChatWebViewFactory = ChatWebView *(*)(QWidget *parent);
}
