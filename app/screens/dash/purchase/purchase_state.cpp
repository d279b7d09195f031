/*
 * Splits the loaded plans into two kinds by their prices and picks the kind to show. The split is
 * never stored: each call filters the base class's rows again, so a new load or a changed filter
 * needs no further step than the change signal.
 */
#include "screens/dash/purchase/purchase_state.h"

#include "platform/localization.h"
#include "services/panel/plan_service.h"

#include <algorithm>

PurchasePageState::PurchasePageState(QObject *parent)
    : ListState<PlanData>(PlanService::fetchPlans, parent, {TR_KEY("purchase.fetch_failed"), true}) {}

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
    std::copy_if(m_rows.begin(), m_rows.end(), std::back_inserter(out), isTrafficPack);
    return out;
}

std::vector<PlanData> PurchasePageState::periodicPlans() const {
    std::vector<PlanData> out;
    std::copy_if(m_rows.begin(), m_rows.end(), std::back_inserter(out), [](const PlanData &p) { return !isTrafficPack(p); });
    return out;
}

bool PurchasePageState::hasBothTypes() const {
    const auto packs = std::count_if(m_rows.begin(), m_rows.end(), isTrafficPack);
    // 2 packs in 5 rows means both kinds; 5 in 5, or no rows, doesn't.
    return packs > 0 && packs < qsizetype(m_rows.size());
}

std::vector<PlanData> PurchasePageState::shownPlans() const {
    // With one kind sold the filter is passed over, so a filter left on traffic packs can't empty
    // a list of recurring plans.
    if (!hasBothTypes()) return m_rows;
    return m_filter == trafficPacks ? trafficPlans() : periodicPlans();
}
