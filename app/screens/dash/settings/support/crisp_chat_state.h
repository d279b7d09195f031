#pragma once
// The support chat page's fields and rules, without widgets: the chat address with the
// user's e-mail, the script that hands the plan figures to the chat once it is ready,
// the loading flag, where a navigation of the web view may go, and when one may go to
// the browser.

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

struct SubscribeData;

class CrispChatState : public QObject {
    Q_OBJECT
public:
    // `chatHost` is the configured chat host, with a port when it is not 443.
    CrispChatState(QString websiteId, QString chatHost, std::shared_ptr<const SubscribeData> subscribe,
                   QObject *parent = nullptr);

    // https://<chat host>/chat/embed/?website_id=<id>&locale=zh[&user_email=<e-mail>],
    // every value percent-encoded.
    QUrl url() const { return m_url; }
    // The script that pushes the session data to the page's chat object (up to 21 tries
    // 500 ms apart); empty without a subscription. Every value enters it as JSON text.
    QString metadataJs() const;
    bool loading() const { return m_loading; }

    // A page finished loading at `pageUrl`: the script to run in it (empty when there is
    // none, or when the page is not the chat's own, which never gets the user's data).
    QString pageFinished(const QUrl &pageUrl);

    enum class Navigation {
        allow,    // stays in the web view
        external, // refused here and handed to the browser
        refuse,   // refused, and nothing opens
    };
    // Where a navigation of the web view goes: the chat's own origin stays in the view
    // (and the empty documents of frames); a link the user follows or a page load to
    // anywhere else goes to the browser when it is http or https; the rest is refused.
    Navigation navigation(const QUrl &target, bool mainFrame, bool linkClicked) const;
    // A new window the page asks for (a link with a target, window.open): never in the
    // view; http and https addresses go to the browser.
    Navigation newWindow(const QUrl &target) const;

    bool isChatOrigin(const QUrl &url) const;

    // The user clicked or pressed a key in the view.
    void userActed();
    // Whether a navigation that goes to the browser (external above) may be handed to it
    // now: once for each action of the user, within durations::chatUserActionWindow()
    // of it. What the page's scripts start on their own opens nothing.
    bool takeUserAction();

signals:
    void changed();

private:
    std::shared_ptr<const SubscribeData> m_subscribe;
    QUrl m_url;
    bool m_loading = true;
    // When the user last acted (on platform::now()), while that action is not used up.
    std::optional<std::chrono::milliseconds> m_userAction;
};
