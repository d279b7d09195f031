#include "services/panel/traffic_log_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::vector<TrafficLogEntry>> TrafficLogService::fetchEntries() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kTrafficLog));
    const json data = co_await std::move(call);
    std::vector<TrafficLogEntry> entries;
    for (const json &entry : panel::objectEntries(data)) entries.push_back(TrafficLogEntry::fromJson(entry));
    co_return entries;
}
