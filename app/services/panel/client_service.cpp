/*
 * Asks the panel for its version record, sending the subscription token as a query parameter, and
 * gives no value when the data is not an object.
 */
#include "services/panel/client_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::optional<json>> ClientService::fetchVersion(QString subscriptionToken) {
    const panel::Query query{{QString::fromLatin1(panel_api::kQueryToken), subscriptionToken}};
    auto call = panel::getData(QString::fromLatin1(panel_api::kClientAppGetVersion), query);
    const json data = co_await std::move(call);
    if (!data.is_object()) co_return std::nullopt;
    co_return data;
}
