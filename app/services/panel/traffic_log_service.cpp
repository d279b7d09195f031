/*
 * Fetches the account's traffic records in one call and converts the entries that are objects,
 * skipping any others.
 */
#include "services/panel/traffic_log_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::vector<TrafficLogEntry>> TrafficLogService::fetchEntries() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kTrafficLog));
    const json data = co_await std::move(call);
    co_return panel::recordsOf<TrafficLogEntry>(data);
}
