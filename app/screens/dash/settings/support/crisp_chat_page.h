#pragma once
// The live support chat page: the chat service's page in an embedded web view (made
// when the page opens, so the web engine is loaded only then), with the user's plan
// figures handed to the chat once it is ready. A navigation away from the chat goes to
// the browser when the user's click or key started it, one per action. Without the web
// view module the page offers the chat in the browser.

#include "platform/url_opener.h"
#include "screens/dash/settings/support/crisp_chat_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class ActivitySpinner;
class ChatWebView;
class QLabel;
class QPushButton;
struct SubscribeData;

// The page opener of CrispHelper: pushes the chat page onto the navigator of `context`
// (a widget of the current screen); nothing when it has none.
void openCrispChatPage(QObject *context, QString websiteId, std::shared_ptr<const SubscribeData> subscribe,
                       platform::UrlOpener &browser);

class CrispChatPage : public QWidget {
    Q_OBJECT
public:
    // Addresses that leave the chat go to `browser`.
    CrispChatPage(QString websiteId, std::shared_ptr<const SubscribeData> subscribe = nullptr,
                  platform::UrlOpener &browser = platform::UrlOpener::desktop(), QWidget *parent = nullptr);
    ~CrispChatPage() override;

    CrispChatState *state() const { return m_state; }
    QUrl url() const { return m_state->url(); }
    // Null when the web view module could not be loaded.
    ChatWebView *webView() const { return m_web; }
    bool showsProgress() const;
    void openInBrowser();

    // The session ended: every open chat page forgets its cookies and stored data.
    static void clearAllSessions();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildFallback(class QVBoxLayout *layout);
    void pageFinished();
    void refresh();
    void retranslate();

    CrispChatState *m_state;
    platform::UrlOpener &m_browser;
    ChatWebView *m_web = nullptr;
    ActivitySpinner *m_spinner = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_open = nullptr;
};
