/*
 * Builds tickets and conversations from panel JSON; TicketDetail::fromJson hands the objects in
 * its "message" array to TicketMessage::fromJson one at a time.
 */
#include "models/ticket.h"

#include "models/json_convert.h"

using nlohmann::json;
using models::member;

Ticket Ticket::fromJson(const json &object) {
    Ticket t;
    t.id = models::amountAt(object, "id");
    t.subject = models::textAt(object, "subject");
    t.status = models::amountAt(object, "status");
    t.replyStatus = models::amountAt(object, "reply_status");
    t.updatedAt = models::amountAt(object, "updated_at");
    return t;
}

TicketMessage TicketMessage::fromJson(const json &object) {
    TicketMessage m;
    const json *me = member(object, "is_me");
    // The kind is tested before get, which throws on a mismatch. A text "1" or a real 1.0
    // therefore reads as not the user's own.
    m.isMe = me && ((me->is_boolean() && me->get<bool>()) ||
                    ((me->is_number_integer() || me->is_number_unsigned()) && me->get<qint64>() == 1));
    m.message = models::textAt(object, "message");
    m.updatedAt = models::amountAt(object, "updated_at");
    return m;
}

TicketDetail TicketDetail::fromJson(const json &object) {
    TicketDetail d;
    d.subject = models::textAt(object, "subject");
    d.status = models::amountAt(object, "status");
    // An absent or non-array value leaves the conversation empty while subject and status keep
    // what was read.
    if (const json *list = member(object, "message"); list && list->is_array())
        for (const json &entry : *list)
            if (entry.is_object()) d.messages.push_back(TicketMessage::fromJson(entry));
    return d;
}
