#pragma once
// The plans the panel sells. Failures as services/panel/panel_call.h says.

#include "models/plan.h"

#include <qcoro/qcorotask.h>

#include <vector>

class PlanService {
public:
    // GET user/plan/fetch: the plans in the panel's order (entries that are not objects
    // left out); no data is an empty list, data of another kind a PanelAnswerError.
    static QCoro::Task<std::vector<PlanData>> fetchPlans();
};
