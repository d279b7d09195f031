#include "models/ticket.h"

#include "models/json_convert.h"

using nlohmann::json;
using models::member;

namespace {
qint64 intOf(const json &object, const char *key) { return models::asAmountInt(member(object, key)).value_or(0); }
QString textOf(const json &object, const char *key) { return models::textForm(member(object, key)); }
} // namespace

Ticket Ticket::fromJson(const json &object) {
    Ticket t;
    t.id = intOf(object, "id");
    t.subject = textOf(object, "subject");
    t.status = intOf(object, "status");
    t.replyStatus = intOf(object, "reply_status");
    t.updatedAt = intOf(object, "updated_at");
    return t;
}

TicketMessage TicketMessage::fromJson(const json &object) {
    TicketMessage m;
    const json *me = member(object, "is_me");
    m.isMe = me && ((me->is_boolean() && me->get<bool>()) ||
                    ((me->is_number_integer() || me->is_number_unsigned()) && me->get<qint64>() == 1));
    m.message = textOf(object, "message");
    m.updatedAt = intOf(object, "updated_at");
    return m;
}

TicketDetail TicketDetail::fromJson(const json &object) {
    TicketDetail d;
    d.subject = textOf(object, "subject");
    d.status = intOf(object, "status");
    if (const json *list = member(object, "message"); list && list->is_array())
        for (const json &entry : *list)
            if (entry.is_object()) d.messages.push_back(TicketMessage::fromJson(entry));
    return d;
}
