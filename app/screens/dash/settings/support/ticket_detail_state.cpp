/*
 * Runs the requests for one ticket as coroutines and turns their outcomes into state changes and
 * signals. load() and poll() both fetch the ticket and pass new content to take(); send() ends in
 * a load(), and a load that brings an open ticket restarts the poll timer. After each wait the
 * code checks that the object still exists before it touches a member, a rule that any new
 * co_await has to keep.
 */
#include "screens/dash/settings/support/ticket_detail_state.h"

#include "components/state_action.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "services/panel/ticket_service.h"
#include "services/request.h"

#include <QPointer>

TicketDetailState::TicketDetailState(qint64 ticketId, QObject *parent) : QObject(parent), m_id(ticketId) {
    m_poll.setRepeating(true);
    m_poll.setCallback([this] { platform::spawn(poll(), QStringLiteral("ticket poll")); });
}

void TicketDetailState::setReplyText(const QString &text) { m_reply = text; }

// The messages live only in m_messages; the stored ticket's own list is left empty. The raised
// generation is what makes the page rebuild its bubbles.
void TicketDetailState::take(TicketDetail ticket) {
    m_messages = std::move(ticket.messages);
    ++m_generation;
    // A moved-from vector has no promised content, so it is emptied explicitly.
    ticket.messages.clear();
    m_ticket = std::move(ticket);
}

QCoro::Task<void> TicketDetailState::load() {
    auto action = attemptAction(this, [this] { return TicketService::fetchTicket(m_id); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    m_loading = false;
    if (outcome.failure) {
        emit changed();
        toastActionFailure(this, outcome.failure, QStringLiteral("common.load_failed"));
        co_return;
    }
    // An answer without a ticket leaves what is shown (and ends the first load's spinner).
    if (!*outcome.value) {
        emit changed();
        co_return;
    }
    take(std::move(**outcome.value));
    emit changed();
    emit scrollToEnd();
    startPolling();
}

void TicketDetailState::startPolling() {
    // Stopping first makes the interval count from this load, and leaves the timer off for a
    // closed ticket.
    m_poll.stop();
    if (m_ticket && !m_ticket->isClosed()) m_poll.start(platform::durations::ticketPollInterval());
}

QCoro::Task<void> TicketDetailState::poll() {
    // A poll that is still waiting for its answer is not joined by another.
    if (m_polling) co_return;
    m_polling = true;
    // A failed poll is not reported; the next one tries again.
    auto action = attemptAction(this, [this] { return TicketService::fetchTicket(m_id); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    // Cleared before the early returns below, or no later poll would get past the check at the
    // top.
    m_polling = false;
    std::optional<TicketDetail> answer;
    if (outcome.value) answer = std::move(*outcome.value);
    if (!answer || !m_ticket) co_return;
    bool shownChanged = false;
    if (answer->status != m_ticket->status) {
        m_ticket->status = answer->status;
        shownChanged = true;
    }
    // Only the counts are compared: with 3 shown and 4 fetched the whole answer is taken, with 3
    // and 3 only the status above is applied.
    const bool newMessages = answer->messages.size() != m_messages.size();
    if (newMessages) {
        take(std::move(*answer));
        shownChanged = true;
    }
    if (m_ticket->isClosed()) m_poll.stop();
    if (shownChanged) emit changed();
    if (newMessages) emit scrollToEnd();
}

QCoro::Task<void> TicketDetailState::send() {
    const QString text = m_reply.trimmed();
    if (text.isEmpty() || m_sending) co_return;
    // load() returns the same way whether or not this object survived it, so the check after the
    // reload needs this pointer.
    QPointer<TicketDetailState> self(this);
    m_sending = true;
    emit changed();
    auto action = attemptAction(this, [this, &text] { return TicketService::reply(m_id, text); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    if (outcome.failure) {
        toastActionFailure(this, outcome.failure, QStringLiteral("ticket.send_failed"));
    } else {
        m_reply.clear();
        emit replyCleared();
        auto reload = load();
        co_await std::move(reload);
        if (!self) co_return;
    }
    // Stays set through the reload, so no second reply can start before that is over.
    m_sending = false;
    emit changed();
}

QCoro::Task<void> TicketDetailState::closeTicket() {
    if (m_closing) co_return;
    m_closing = true;
    emit changed();
    auto action = attemptAction(this, [this] { return TicketService::close(m_id); });
    auto outcome = co_await std::move(action);
    if (outcome.gone) co_return;
    if (outcome.failure) {
        m_closing = false;
        emit changed();
        toastActionFailure(this, outcome.failure, QStringLiteral("ticket.close_failed"));
        co_return;
    }
    // m_closing stays true, so a second close cannot start while the page leaves. leave() is
    // emitted last because its slot pops the page that owns this object.
    m_poll.stop();
    emit toastRequested(ToastKind::success, translate(QStringLiteral("ticket.status_closed")));
    emit leave();
}
