#include "models/traffic_log.h"

#include "models/json_convert.h"

using nlohmann::json;
using models::member;

TrafficLogEntry TrafficLogEntry::fromJson(const json &object) {
    TrafficLogEntry e;
    e.u = models::asAmountInt(member(object, "u")).value_or(0);
    e.d = models::asAmountInt(member(object, "d")).value_or(0);
    if (const json *rate = member(object, "server_rate"); rate && !rate->is_null()) e.serverRate = models::textForm(rate);
    e.recordAt = models::asAmountInt(member(object, "record_at")).value_or(0);
    return e;
}
