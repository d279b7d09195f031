#pragma once
// The live support chat page. The embedded chat view is loaded on demand; this page
// offers the chat in the user's browser.

#include <QUrl>
#include <QWidget>

#include <memory>

struct SubscribeData;
class QLabel;

// The page opener of CrispHelper: pushes the chat page onto the navigator of `context`
// (a widget of the current screen); nothing when it has none.
void openCrispChatPage(QObject *context, QString websiteId, std::shared_ptr<const SubscribeData> subscribe);

class CrispChatPage : public QWidget {
    Q_OBJECT
public:
    CrispChatPage(QString websiteId, std::shared_ptr<const SubscribeData> subscribe = nullptr, QWidget *parent = nullptr);

    // The chat service's page for this website id.
    static QUrl chatUrl(const QString &websiteId);
    QUrl url() const { return m_url; }
    void openInBrowser();

private:
    void retranslate();
    QString m_websiteId;
    std::shared_ptr<const SubscribeData> m_subscribe;
    QUrl m_url;
    QLabel *m_title;
    QLabel *m_hint;
    class QPushButton *m_back;
    class QPushButton *m_open;
};
