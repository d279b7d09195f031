/*
 * Lists, reads and changes support tickets with one panel call per method. The changing calls
 * discard the answer's data, so a caller has to fetch again to see the result.
 */
#include "services/panel/ticket_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::vector<Ticket>> TicketService::fetchTickets() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kTicketFetch));
    const json data = co_await std::move(call);
    co_return panel::recordsOf<Ticket>(data);
}

QCoro::Task<std::optional<TicketDetail>> TicketService::fetchTicket(qint64 id) {
    const panel::Query query{{QStringLiteral("id"), QString::number(id)}};
    // The same path serves the list and the single ticket; the id parameter alone makes the
    // difference, and the expected data changes from a list to an object.
    auto call = panel::getData(QString::fromLatin1(panel_api::kTicketFetch), query);
    const json data = co_await std::move(call);
    if (!data.is_object()) co_return std::nullopt;
    co_return TicketDetail::fromJson(data);
}

QCoro::Task<void> TicketService::create(QString subject, QString message) {
    // Every ticket is opened with level 0; callers have no way to choose another.
    json body = {{"subject", subject.toStdString()}, {"level", 0}, {"message", message.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kTicketSave), std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> TicketService::reply(qint64 id, QString message) {
    json body = {{"id", id}, {"message", message.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kTicketReply), std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> TicketService::close(qint64 id) {
    json body = {{"id", id}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kTicketClose), std::move(body));
    co_await std::move(call);
}
