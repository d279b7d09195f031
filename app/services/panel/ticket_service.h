#pragma once
// Support tickets: the list, one ticket with its messages, opening, replying and
// closing. Failures as services/panel/panel_call.h says.

#include "models/ticket.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class TicketService {
public:
    // GET user/ticket/fetch: the tickets in the panel's order; data that is no list
    // gives none.
    static QCoro::Task<std::vector<Ticket>> fetchTickets();
    // GET user/ticket/fetch?id=: the ticket when the data is an object.
    static QCoro::Task<std::optional<TicketDetail>> fetchTicket(qint64 id);
    // POST user/ticket/save {"subject", "level": 0, "message"}.
    static QCoro::Task<void> create(QString subject, QString message);
    // POST user/ticket/reply {"id", "message"}.
    static QCoro::Task<void> reply(qint64 id, QString message);
    // POST user/ticket/close {"id"}.
    static QCoro::Task<void> close(qint64 id);
};
