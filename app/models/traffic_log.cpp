/*
 * Builds a traffic record from JSON; an absent or null rate skips the assignment, so the member's
 * default text stays.
 */
#include "models/traffic_log.h"

#include "models/json_convert.h"

using nlohmann::json;
using models::member;

TrafficLogEntry TrafficLogEntry::fromJson(const json &object) {
    TrafficLogEntry e;
    e.u = models::amountAt(object, "u");
    e.d = models::amountAt(object, "d");
    if (const json *rate = member(object, "server_rate"); rate && !rate->is_null()) e.serverRate = models::textForm(rate);
    e.recordAt = models::amountAt(object, "record_at");
    return e;
}
