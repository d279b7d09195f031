#pragma once
// Builds the complete configuration document of the sing-box core from the node records,
// the user's routing rules and chained proxies, and the run options. Static and
// stateless: every call builds a fresh document from its arguments.
//
// Node records are string-keyed JSON maps ("protocol", "name", "address", "port",
// "uuid", "rawConfig", "rate"), chained proxies and routing rules the maps of
// ChainProxyStore::loadForConfig and RoutingRuleStore::loadForConfig.

#include "services/singbox/singbox_tags.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// Raised when no usable document can be built (no node the core could use). Its
// message is already translated.
class SingboxConfigBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SingboxBuildOptions {
    bool allowLan = false;
    std::optional<QString> cachePath;   // absent: workDir + "/cache.db"
    nlohmann::ordered_json chainProxies = nlohmann::ordered_json::array();
    int clashApiPort = 0;
    nlohmann::ordered_json routingRules = nlohmann::ordered_json::array();
    bool tunMode = false;
    int mixedPort = 0;
    QString workDir;                    // without a trailing separator
    bool showRegionGroups = true;
    // The control API's secret. Empty: a fresh random secret is made for this document.
    // A caller that hot-reloads a running core passes the secret it started with.
    QString clashApiSecret;
};

class SingboxConfigBuilder {
public:
    using Json = nlohmann::ordered_json;

    // The document as text: two blanks of indentation, UTF-8 as it is.
    // Throws SingboxConfigBuildError when no node is usable.
    static QString buildConfigForNodes(const Json &nodes, const SingboxBuildOptions &options);
    static Json _buildSingboxConfigForNodes(const Json &nodes, const SingboxBuildOptions &options);

    // The control API secret written into a document text (empty when there is none).
    static QString clashApiSecretOf(const QString &documentText);
    // A fresh random secret (32 hexadecimal digits).
    static QString newClashApiSecret();

    struct ChainOutbounds {
        Json outbounds = Json::array();
        QStringList names;
    };
    // `reservedNames`: tags a chained proxy may not take; `detourTargets`: the outbounds
    // a chained proxy may be reached through (the rest fall back to the automatic group).
    static ChainOutbounds _buildChainProxyOutbounds(const Json &chainProxies,
                                                    const QSet<QString> &reservedNames,
                                                    const QSet<QString> &detourTargets);
    static Json _buildCustomRouteRules(const Json &routingRules);
    static Json _ruleSetEntry(const QString &tag, const QString &fileName, const QString &workDir);

    // One node's outbound, or nullopt when the node lacks what the core needs
    // (a credential, a usable port); the reason goes to `skipReason`.
    static std::optional<Json> _buildOutboundFromNode(const Json &node, const QString &tag,
                                                      QString *skipReason = nullptr);
    static std::optional<Json> _buildTransportFromRaw(const Json &raw);

    // Tags, fingerprint and rate labels.
    static QStringList nodeTags(const Json &nodes);
    static QString nodeTag(const Json &node, int index);
    static QString nodesFingerprint(const Json &nodes);
    static Json _canonical(const Json &value);
    static QHash<QString, QString> nodeRateLabels(const Json &nodes);
    static std::optional<QString> rateLabel(const Json &rate);

    // "first:last" ranges of a port-hopping text such as "20000-30000,443" (the
    // Hysteria 2 protocol's port hopping). Ranges the core cannot read (a bound outside
    // 0 to 65535) are dropped.
    static QStringList hysteria2ServerPortRanges(const Json &value);

    // The delay-test address of the latency groups (also used by the live delay test).
    static QString delayTestUrl();
};
