// The chat's web view on Qt WebEngine: an off-the-record profile of its own, every
// navigation put to the owner's filter, new windows reported instead of opened, the
// user's clicks and keys reported, and certificates checked as the engine does (a test
// build also trusts its test's own certificate authority).
#include "components/chat_web_view.h"

#include "platform/test_hooks.h"

#include <QChildEvent>
#include <QQuickWidget>
#include <QKeyEvent>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

class FilteredPage : public QWebEnginePage {
public:
    FilteredPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {}
    ChatWebView::NavigationFilter filter;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        return filter && filter(url, isMainFrame, type == NavigationTypeLinkClicked);
    }
};

// Only in a test build: the certificate authority of the test's own server.
bool trustedByTest(const QWebEngineCertificateError &error) {
    const auto file = platform::testOverride("QELM_EXTRA_CA_FILE");
    if (!file) return false;
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(*file, QSsl::Pem);
    const QList<QSslCertificate> chain = error.certificateChain();
    for (const QSslCertificate &c : chain)
        if (trusted.contains(c)) return true;
    return false;
}

class WebEngineChatView : public ChatWebView {
public:
    explicit WebEngineChatView(QWidget *parent) : ChatWebView(parent) {
        // No storage name: off the record, nothing reaches the disk.
        m_profile = new QWebEngineProfile(this);
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        // The engine's frames are composed through the graphics stack, which needs a window
        // made for it. Inside the application's window (made for Qt's software drawing)
        // the view would have that window destroyed and made again, which the desktop shows
        // as the window closing and opening a little off its place. So the view lives in a
        // window of its own, made for the graphics stack, set into this widget's place.
        m_holder = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        m_view = new QWebEngineView(m_holder);
        m_page = new FilteredPage(m_profile, m_view);
        m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        m_view->setPage(m_page);
        auto *holderLayout = new QVBoxLayout(m_holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(m_view);
        // What a window is made for is settled when it is made, from the widgets in it;
        // the engine's own drawing widget (a Qt Quick one) comes with the first page. A
        // hidden one of its kind settles it now, so the view's window too is made once.
        (new QQuickWidget(m_holder))->hide();
        m_holder->winId();
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(QWidget::createWindowContainer(m_holder->windowHandle(), this));
        connect(m_page, &QWebEnginePage::loadFinished, this, &ChatWebView::loadFinished);
        connect(m_page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
            emit newWindowRequested(request.requestedUrl());
        });
        connect(m_page, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
            if (trustedByTest(error)) error.acceptCertificate();
            else error.rejectCertificate();
        });
        // The engine's input arrives at a widget it makes inside the view (and makes
        // again after a renderer crash): every widget below the view is watched.
        watch(m_view);
    }
    ~WebEngineChatView() override {
        // The page goes before the profile it uses; the view's window with its widget
        // (the container set in its place lets go of a window that is gone).
        delete m_view;
        delete m_holder;
        delete m_profile;
    }

    void load(const QUrl &url) override { m_page->load(url); }
    void runScript(const QString &script) override { m_page->runJavaScript(script); }
    QUrl url() const override { return m_page->url(); }
    void setNavigationFilter(NavigationFilter filter) override { m_page->filter = std::move(filter); }
    void clearBrowsingData() override {
        m_profile->cookieStore()->deleteAllCookies();
        m_profile->clearAllVisitedLinks();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            watch(static_cast<QChildEvent *>(event)->child());
            break;
        case QEvent::MouseButtonPress:
            emit userActed();
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) emit userActed();
            break;
        }
        default:
            break;
        }
        return ChatWebView::eventFilter(watched, event);
    }

private:
    void watch(QObject *object) {
        if (!object || !object->isWidgetType()) return;
        object->installEventFilter(this);
        for (QObject *child : object->children()) watch(child);
    }

    QWebEngineProfile *m_profile;
    QWidget *m_holder;
    QWebEngineView *m_view;
    FilteredPage *m_page;
};

} // namespace

extern "C" Q_DECL_EXPORT ChatWebView *qelm_create_chat_web_view(QWidget *parent) { return new WebEngineChatView(parent); }
