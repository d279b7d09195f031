#pragma once
// One support ticket as a conversation, without widgets: the ticket and its messages,
// replies, closing, and the poll that brings staff answers in while the ticket is open.
//
// The poll runs every few seconds from each successful load while the ticket is open.
// Every answer it gets applies the ticket's status, so a ticket that staff closed shows
// closed and the poll ends there; new messages are taken when their number changed.
// The poll's timer belongs to the state, so it ends with the page.

#include "models/ticket.h"
#include "services/toast.h"

#include "platform/clock.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class TicketDetailState : public QObject {
    Q_OBJECT
public:
    explicit TicketDetailState(qint64 ticketId, QObject *parent = nullptr);

    qint64 ticketId() const { return m_id; }
    // None until the first load that brought a ticket.
    const std::optional<TicketDetail> &ticket() const { return m_ticket; }
    const std::vector<TicketMessage> &messages() const { return m_messages; }
    // Counts up each time the shown messages are replaced.
    int messageGeneration() const { return m_generation; }
    bool loading() const { return m_loading; }
    bool sending() const { return m_sending; }
    bool closing() const { return m_closing; }
    bool closed() const { return m_ticket && m_ticket->isClosed(); }
    // The close action shows for a loaded ticket that is still open.
    bool canClose() const { return m_ticket && !m_ticket->isClosed(); }
    bool polling() const { return m_poll.isActive(); }

    QString replyText() const { return m_reply; }
    void setReplyText(const QString &text);

    // GET the ticket; on an answer the messages are shown, the view scrolls to the end
    // and the poll starts again. A failure shows a toast.
    QCoro::Task<void> load();
    // One poll; failures are ignored.
    QCoro::Task<void> poll();
    // Sends the trimmed reply (nothing when it is blank or one is being sent), then
    // loads the ticket again; a failed reply keeps its text.
    QCoro::Task<void> send();
    // Closes the ticket; on success the poll ends and the page leaves.
    QCoro::Task<void> closeTicket();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // New messages are shown: the list scrolls to its end.
    void scrollToEnd();
    // The reply was sent: the field empties.
    void replyCleared();
    // The ticket was closed: the page leaves.
    void leave();

private:
    void startPolling();
    void take(TicketDetail ticket);

    qint64 m_id;
    std::optional<TicketDetail> m_ticket;
    std::vector<TicketMessage> m_messages;
    bool m_loading = true;
    bool m_sending = false;
    bool m_closing = false;
    bool m_polling = false; // a poll's request is out
    int m_generation = 0;
    QString m_reply;
    platform::Timer m_poll;
};
