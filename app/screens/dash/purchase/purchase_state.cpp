#include "screens/dash/purchase/purchase_state.h"

#include "platform/localization.h"
#include "services/panel/plan_service.h"
#include "services/request.h"

#include <QPointer>

#include <algorithm>

PurchasePageState::PurchasePageState(QObject *parent) : QObject(parent) {}

void PurchasePageState::setFilter(int filter) {
    if (filter == m_filter) return;
    m_filter = filter;
    emit changed();
}

bool PurchasePageState::isTrafficPack(const PlanData &plan) {
    return !plan.monthPrice && !plan.quarterPrice && !plan.halfYearPrice && !plan.yearPrice && !plan.twoYearPrice &&
           !plan.threeYearPrice;
}

std::vector<PlanData> PurchasePageState::trafficPlans() const {
    std::vector<PlanData> out;
    std::copy_if(m_plans.begin(), m_plans.end(), std::back_inserter(out), isTrafficPack);
    return out;
}

std::vector<PlanData> PurchasePageState::periodicPlans() const {
    std::vector<PlanData> out;
    std::copy_if(m_plans.begin(), m_plans.end(), std::back_inserter(out), [](const PlanData &p) { return !isTrafficPack(p); });
    return out;
}

bool PurchasePageState::hasBothTypes() const {
    const auto packs = std::count_if(m_plans.begin(), m_plans.end(), isTrafficPack);
    return packs > 0 && packs < qsizetype(m_plans.size());
}

std::vector<PlanData> PurchasePageState::shownPlans() const {
    if (!hasBothTypes()) return m_plans;
    return m_filter == trafficPacks ? trafficPlans() : periodicPlans();
}

QCoro::Task<bool> PurchasePageState::fetchPlans() {
    QPointer<PurchasePageState> self(this);
    if (m_plans.empty()) {
        m_loading = true;
        m_error.reset();
        emit changed();
    }
    std::exception_ptr failure;
    std::vector<PlanData> plans;
    try {
        auto request = PlanService::fetchPlans();
        plans = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    m_loading = false;
    if (failure) {
        // The plans of an earlier load stay in memory behind the error view.
        m_error = extractErrorMessage(failure, translate(TR_KEY("purchase.fetch_failed")));
    } else {
        m_error.reset();
        m_plans = std::move(plans);
    }
    emit changed();
    co_return !failure;
}
