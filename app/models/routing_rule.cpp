/*
 * Keeps the user's routing rules as one JSON text in the preferences and converts them to and from
 * records. Loading for editing and loading for the configuration share one synchronous read; the
 * second drops disabled rules. Saving replaces the whole stored list, so callers must pass every
 * rule they want kept. List order survives both ways.
 */
#include "models/routing_rule.h"

#include "platform/json_parse.h"
#include "platform/json_text.h"
#include "preference_keys.h"

#include <stdexcept>

RoutingRule RoutingRule::fromJson(const nlohmann::ordered_json &map) {
    RoutingRule rule;
    if (!map.is_object()) return rule;
    rule.type = platform::jsonMemberText(map, "type");
    rule.value = platform::jsonMemberText(map, "value");
    rule.comment = platform::jsonMemberText(map, "comment");
    auto out = map.find("outbound");
    if (out != map.end() && out->is_string()) {
        const auto text = out->get<std::string>();
        // Any other outbound leaves the record's default in place.
        if (text == "proxy" || text == "direct" || text == "block")
            rule.outbound = QString::fromStdString(text);
    }
    auto en = map.find("enabled");
    // Only a literal false disables a rule; a missing key or a value of another kind counts as
    // enabled.
    rule.enabled = !(en != map.end() && en->is_boolean() && !en->get<bool>());
    return rule;
}

nlohmann::ordered_json RoutingRule::toJson() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["type"] = type.toStdString();
    j["value"] = value.toStdString();
    j["comment"] = comment.toStdString();
    j["outbound"] = outbound.toStdString();
    j["enabled"] = enabled;
    return j;
}

// Text that does not parse, or is no list, gives no rules at all, while a single element that is
// no object is merely skipped.
QList<RoutingRule> RoutingRuleStore::loadNow() {
    QList<RoutingRule> rules;
    const auto text = prefs::customRoutingRules.read();
    if (!text || text->isEmpty()) return rules;
    try {
        const auto doc = platform::parseJsonOrThrow<nlohmann::ordered_json>(text->toStdString());
        if (!doc.is_array()) return {};
        for (const auto &element : doc)
            if (element.is_object()) rules.append(RoutingRule::fromJson(element));
    } catch (...) {
        return {};
    }
    return rules;
}

QCoro::Task<QList<RoutingRule>> RoutingRuleStore::load() { co_return loadNow(); }

QCoro::Task<void> RoutingRuleStore::save(QList<RoutingRule> rules) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &rule : rules) list.push_back(rule.toJson());
    // A refused write becomes an exception, which reaches the caller when the task is awaited.
    if (!prefs::customRoutingRules.set(QString::fromStdString(list.dump())))
        throw std::runtime_error("the preference store refused the routing rules");
    co_return;
}

QCoro::Task<nlohmann::ordered_json> RoutingRuleStore::loadForConfig() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &rule : loadNow())
        if (rule.enabled) list.push_back(rule.toJson());
    co_return list;
}
