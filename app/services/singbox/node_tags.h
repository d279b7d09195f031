#pragma once
// The identities the rest of the system knows nodes by: one unique tag per node of a
// list (its outbound tag in the core's configuration, its name in the selector, the
// control API, the tray and the home screen), the fingerprint of a node list (the same
// list in any order and with any rates gives the same text, so an unchanged list does not
// reload the core), and the panel's traffic multiplier as a short label such as "1.5x".
// The i-th tag belongs to the i-th record of the same list.

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

class NodeTags {
public:
    using Json = nlohmann::ordered_json;

    // Unique, stable tags, same length and order as the list; no node takes a fixed tag.
    static QStringList nodeTags(const Json &nodes);
    // The same tags as UTF-8.
    static std::vector<std::string> nodeTagsUtf8(const Json &nodes);
    // A node's tag before de-duplication: its trimmed name, else PROTOCOL-address-index.
    static QString nodeTag(const Json &node, int index);
    // Each record as canonical compact JSON (keys sorted, without "rate", and without the
    // single port where the outbound hops over a port range), the lines sorted and joined
    // with line feeds; "" for an empty list.
    static QString nodesFingerprint(const Json &nodes);
    // Tag to label, for the nodes that have one.
    static QHash<QString, QString> nodeRateLabels(const Json &nodes);
    // "1.5x" for 1.5 or "1.50"; nothing for what is no non-negative finite number.
    static std::optional<QString> rateLabel(const Json &rate);
};
