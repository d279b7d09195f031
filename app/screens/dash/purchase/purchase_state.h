#pragma once
// The plan shop's fields and operations, without widgets: the panel's plans, whether a
// load runs or failed, and which kind of plan the filter shows when the panel sells
// both recurring plans and traffic packs.

#include "components/list_page_state.h"
#include "models/plan.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

class PurchasePageState : public ListState<PlanData> {
    Q_OBJECT
public:
    enum Filter { recurring = 0, trafficPacks = 1 };

    explicit PurchasePageState(QObject *parent = nullptr);

    // The plans of the last successful load, in the panel's order.
    const std::vector<PlanData> &plans() const { return rows(); }
    int filter() const { return m_filter; }
    void setFilter(int filter);

    // A plan without any of the six periodic prices (a price of 0 counts as one).
    static bool isTrafficPack(const PlanData &plan);
    std::vector<PlanData> trafficPlans() const;
    std::vector<PlanData> periodicPlans() const;
    bool hasBothTypes() const;
    // The plans the list shows: the filter's kind when both kinds are sold, else all.
    std::vector<PlanData> shownPlans() const;

    // Loads the plans; never fails: a failure shows as the error text, and the plans of
    // an earlier load stay behind it. True when the plans were loaded. A load that starts
    // with no plans shows the loading view; one that starts with plans keeps them shown.
    QCoro::Task<bool> fetchPlans() { return load(); }

private:
    int m_filter = recurring;
};
