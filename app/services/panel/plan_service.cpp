/*
 * Fetches the plans and, unlike services that read any odd data as an empty list, throws when the
 * data is neither null nor a list.
 */
#include "services/panel/plan_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::vector<PlanData>> PlanService::fetchPlans() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kPlanFetch));
    const json data = co_await std::move(call);
    if (!data.is_null() && !data.is_array()) throw panel::PanelAnswerError("plan list is not a list");
    co_return panel::recordsOf<PlanData>(data);
}
