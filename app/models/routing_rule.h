#pragma once
// A user routing rule (match kind, values, target) and its store in the preferences
// under "custom_routing_rules".

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

struct RoutingRule {
    QString type;
    QString value;
    QString comment;
    QString outbound = QStringLiteral("proxy"); // "proxy", "direct" or "block"
    bool enabled = true;

    static RoutingRule fromJson(const nlohmann::ordered_json &map);
    nlohmann::ordered_json toJson() const;

    bool operator==(const RoutingRule &) const = default;
};

class RoutingRuleStore {
public:

    // The stored rules in the user's order; every problem gives an empty list.
    static QCoro::Task<QList<RoutingRule>> load();
    // Replaces the stored list.
    static QCoro::Task<void> save(QList<RoutingRule> rules);
    // The enabled rules as toJson maps, in stored order.
    static QCoro::Task<nlohmann::ordered_json> loadForConfig();

    // The synchronous core of load() (the preference store is synchronous).
    static QList<RoutingRule> loadNow();
};
