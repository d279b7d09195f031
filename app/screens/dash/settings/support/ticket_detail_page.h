#pragma once
// One support ticket as a conversation: the messages in bubbles (the user's at the
// right, staff's at the left), an input bar for replies, and a close action while the
// ticket is open. The page loads the ticket when it is made; its state polls for new
// answers while the ticket is open.

#include "components/page_top_bar.h"

#include <QWidget>

class ActivitySpinner;
class IosStyleInput;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class TicketDetailState;

class TicketDetailPage : public QWidget {
    Q_OBJECT
public:
    explicit TicketDetailPage(qint64 ticketId, QWidget *parent = nullptr);

    TicketDetailState *state() const { return m_state; }
    // The parts that tests look at.
    QString titleText() const { return m_titleText; }
    QPushButton *closeButton() const { return m_close; }
    IosStyleInput *replyField() const { return m_reply; }
    QToolButton *sendButton() const { return m_send; }
    QScrollArea *messageList() const { return m_scroll; }
    // The message bubbles' texts in the order shown.
    QStringList bubbleTexts() const;
    bool showsInputBar() const;
    bool showsClosedNote() const;
    bool showsLoading() const;
    bool showsNoMessages() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void retranslate();
    void refresh();
    void rebuildMessages();
    void scrollToBottom();
    void elideTitle();
    void leave();

    TicketDetailState *m_state;
    QString m_titleText;
    PageTopBar m_bar;
    QLabel *m_title;
    QPushButton *m_close;
    ActivitySpinner *m_closing;
    QStackedWidget *m_body;
    QWidget *m_loadingView;
    QWidget *m_listView;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QLabel *m_noMessages;
    QLabel *m_closedNote;
    QWidget *m_inputBar;
    IosStyleInput *m_reply;
    QToolButton *m_send;
    ActivitySpinner *m_sending;
    int m_shownGeneration = -1;
};
