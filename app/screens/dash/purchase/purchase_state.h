#pragma once
// The plan shop's fields and operations, without widgets: the panel's plans, whether a
// load runs or failed, and which kind of plan the filter shows when the panel sells
// both recurring plans and traffic packs.

#include "models/plan.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class PurchasePageState : public QObject {
    Q_OBJECT
public:
    enum Filter { recurring = 0, trafficPacks = 1 };

    explicit PurchasePageState(QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    // The text of the last failed load; while set the error view replaces the list.
    const std::optional<QString> &errorText() const { return m_error; }
    // The plans of the last successful load, in the panel's order.
    const std::vector<PlanData> &plans() const { return m_plans; }
    int filter() const { return m_filter; }
    void setFilter(int filter);

    // A plan without any of the six periodic prices (a price of 0 counts as one).
    static bool isTrafficPack(const PlanData &plan);
    std::vector<PlanData> trafficPlans() const;
    std::vector<PlanData> periodicPlans() const;
    bool hasBothTypes() const;
    // The plans the list shows: the filter's kind when both kinds are sold, else all.
    std::vector<PlanData> shownPlans() const;

    // Loads the plans; never fails: a failure shows as the error text. True when the
    // plans were loaded. A load that starts with no plans shows the loading view.
    QCoro::Task<bool> fetchPlans();

signals:
    void changed();

private:
    bool m_loading = true;
    std::optional<QString> m_error;
    std::vector<PlanData> m_plans;
    int m_filter = recurring;
};
