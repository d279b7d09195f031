/*
 * Loads one ticket, keeps it fresh with a timer, and sends replies or the closing request,
 * reporting through signals. Each coroutine holds a QPointer to the object and ends after an await
 * if the object was destroyed meanwhile. load() and poll() fetch the same ticket and pass the
 * answer to take(); load() then starts the timer, which take() alone does not. send() goes through
 * load() after a reply was accepted, so the new message appears and the timer starts afresh.
 */
#include "screens/dash/settings/ticket_detail_state.h"

#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "services/panel/ticket_service.h"
#include "services/request.h"

#include <QPointer>

TicketDetailState::TicketDetailState(qint64 ticketId, QObject *parent) : QObject(parent), m_id(ticketId) {
    connect(&m_poll, &QTimer::timeout, this, [this] { platform::spawn(poll(), QStringLiteral("ticket poll")); });
}

void TicketDetailState::setReplyText(const QString &text) { m_reply = text; }

// Moves the messages into m_messages and the rest into m_ticket, so the list is held once.
// Comparisons must therefore use m_messages, since m_ticket->messages is empty afterwards.
void TicketDetailState::take(TicketDetail ticket) {
    m_messages = std::move(ticket.messages);
    ++m_generation;
    // A moved-from container is valid but not surely empty, hence the explicit clear.
    ticket.messages.clear();
    m_ticket = std::move(ticket);
}

QCoro::Task<void> TicketDetailState::load() {
    QPointer<TicketDetailState> self(this);
    std::exception_ptr failure;
    std::optional<TicketDetail> answer;
    try {
        auto request = TicketService::fetchTicket(m_id);
        answer = co_await std::move(request);
    } catch (...) {
        // Kept for later, so that the check of self comes before any member is touched or signal
        // emitted.
        failure = std::current_exception();
    }
    if (!self) co_return;
    m_loading = false;
    if (failure) {
        emit changed();
        emit toastRequested(ToastKind::error,
                            extractErrorMessage(failure, translate(QStringLiteral("common.load_failed"))));
        co_return;
    }
    // An answer without a ticket leaves what is shown (and ends the first load's spinner).
    if (!answer) {
        emit changed();
        co_return;
    }
    take(std::move(*answer));
    emit changed();
    emit scrollToEnd();
    startPolling();
}

void TicketDetailState::startPolling() {
    // Stopping first means a reload that finds the ticket closed ends the polling.
    m_poll.stop();
    if (m_ticket && !m_ticket->isClosed()) m_poll.start(platform::durations::ticketPollInterval());
}

QCoro::Task<void> TicketDetailState::poll() {
    // A poll that is still waiting for its answer is not joined by another.
    if (m_polling) co_return;
    QPointer<TicketDetailState> self(this);
    m_polling = true;
    std::optional<TicketDetail> answer;
    try {
        auto request = TicketService::fetchTicket(m_id);
        answer = co_await std::move(request);
    } catch (...) {
        // A failed poll is not reported; the next one tries again.
    }
    if (!self) co_return;
    // Cleared before the early return below; otherwise one failed poll would block all later ones.
    m_polling = false;
    if (!answer || !m_ticket) co_return;
    bool shownChanged = false;
    if (answer->status != m_ticket->status) {
        m_ticket->status = answer->status;
        shownChanged = true;
    }
    // Only the count is compared: 3 shown and 4 answered replaces the list, while 3 and 3 keeps it
    // and at most the status is copied.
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
    QPointer<TicketDetailState> self(this);
    m_sending = true;
    emit changed();
    std::exception_ptr failure;
    try {
        auto request = TicketService::reply(m_id, text);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        emit toastRequested(ToastKind::error,
                            extractErrorMessage(failure, translate(QStringLiteral("ticket.send_failed"))));
    } else {
        m_reply.clear();
        emit replyCleared();
        auto reload = load();
        co_await std::move(reload);
        if (!self) co_return;
    }
    // Still set during the reload above, so a second send cannot start until the new list is in.
    m_sending = false;
    emit changed();
}

QCoro::Task<void> TicketDetailState::closeTicket() {
    if (m_closing) co_return;
    QPointer<TicketDetailState> self(this);
    m_closing = true;
    emit changed();
    std::exception_ptr failure;
    try {
        auto request = TicketService::close(m_id);
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Reset only on failure; after a success it stays set, so a further call sends nothing
        // while the page is leaving.
        m_closing = false;
        emit changed();
        emit toastRequested(ToastKind::error,
                            extractErrorMessage(failure, translate(QStringLiteral("ticket.close_failed"))));
        co_return;
    }
    m_poll.stop();
    emit toastRequested(ToastKind::success, translate(QStringLiteral("ticket.status_closed")));
    emit leave();
}
