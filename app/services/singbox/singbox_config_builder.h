#pragma once
// Builds the complete configuration document of the sing-box core from the node records,
// the user's routing rules and chained proxies, and the run options. Static and
// stateless: every call builds a fresh document from its arguments. Node tags come from
// NodeTags, each node's outbound from its protocol (protocols/node_protocols.h).
//
// Node records are string-keyed JSON maps ("protocol", "name", "address", "port",
// "uuid", "rawConfig", "rate"), chained proxies and routing rules the maps of
// ChainProxyStore::loadForConfig and RoutingRuleStore::loadForConfig.

#include "services/singbox/singbox_tags.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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

    // The document as UTF-8 text: two blanks of indentation, one member or element per
    // line, non-ASCII characters as they are. Node outbounds are written straight from the
    // node list (see NodeProtocol); a node the core could not use is left out with a
    // warning. Throws SingboxConfigBuildError when no node is usable, and TooManyNodesError
    // (singbox_errors.h), before building anything, for a list past the node cap.
    static QByteArray buildConfigForNodes(const Json &nodes, const SingboxBuildOptions &options);
    // The same document for a caller whose event loop must go on meanwhile: a list of
    // kOffThreadNodes nodes and more is built on a worker thread (the caller has read the
    // options; the warnings are written and a failure thrown on the caller's thread after,
    // as buildConfigForNodes does), a shorter one at once, without suspending.
    // `started` runs on the worker thread as the build there begins (a caller that
    // watches the thread; nothing when empty).
    static QCoro::Task<QByteArray> buildConfigForNodesAsync(std::shared_ptr<const Json> nodes,
                                                            SingboxBuildOptions options,
                                                            std::function<void()> started = {});
    static constexpr std::size_t kOffThreadNodes = 2000;
    // The same document as an ordered map.
    static Json _buildSingboxConfigForNodes(const Json &nodes, const SingboxBuildOptions &options);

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
    // Whether the builder takes each entry of `chainProxies`, in order: false for a
    // disabled entry, one without name, server or a usable port, and one whose name is
    // reserved or taken by an earlier entry. The chained-proxy page flags what it drops.
    static std::vector<bool> chainProxiesTaken(const Json &chainProxies, const QSet<QString> &reservedNames);
    static Json _buildCustomRouteRules(const Json &routingRules);
    // The route rule of one user rule map (enabled or not), or nullopt when the builder
    // leaves it out: a kind the core does not match on, or no item in its value.
    static std::optional<Json> customRouteRule(const Json &map);
    // The items of a rule's value: split at every comma and line feed, each trimmed,
    // empty ones dropped.
    static QStringList ruleValueItems(const QString &value);
    static Json _ruleSetEntry(const QString &tag, const QString &fileName, const QString &workDir);

    // One node's outbound, or nullopt when the node lacks what the core needs (a
    // credential, a usable port) or is of a kind the core no longer takes; the reason goes
    // to `skipReason`.
    static std::optional<Json> _buildOutboundFromNode(const Json &node, const QString &tag,
                                                      QString *skipReason = nullptr);

    // The delay-test address of the latency groups (also used by the live delay test).
    static QString delayTestUrl();
    // Whether documents get the region groups (the configuration's "show_region_groups"
    // is anything but "false"); the chained-proxy editor offers them as detours then.
    static bool regionGroupsShown();
};
