#pragma once
// Support tickets: an entry of the ticket list, and one ticket with its conversation.

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

struct Ticket {
    qint64 id = 0;
    QString subject;
    qint64 status = 0; // 1: closed
    qint64 replyStatus = 0;
    qint64 updatedAt = 0; // Unix seconds

    bool isClosed() const { return status == 1; }
    // Never fails; missing values read as 0 or empty.
    static Ticket fromJson(const nlohmann::json &object);
};

struct TicketMessage {
    bool isMe = false; // the user's own message ("is_me" true or the integer 1)
    QString message;
    qint64 updatedAt = 0;

    static TicketMessage fromJson(const nlohmann::json &object);
};

struct TicketDetail {
    QString subject;
    qint64 status = 0;
    // In the order received; entries that are not objects are left out.
    std::vector<TicketMessage> messages;

    bool isClosed() const { return status == 1; }
    static TicketDetail fromJson(const nlohmann::json &object);
};
