#pragma once
// Node import: the account's panel servers (user/server/fetch) written as share links and
// read back, or else the subscription link downloaded and read, then the name filter.

#include "services/singbox/protocols/protocol_utils.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string_view>
#include <vector>

using NodeList = std::vector<NodeRecord>;

class SingboxSubscription {
public:
    // Panel servers first; the subscription link when the panel gives none or fails.
    // Fails when that download fails, and with TooManyNodesError (singbox_errors.h) when
    // either list holds more than its cap of nodes.
    static QCoro::Task<NodeList> fetchNodes(QString subscriptionUrl, QString uuid);
    // Downloads one subscription link (http or https only) and reads it, name filter applied.
    static QCoro::Task<NodeList> fetchNodesFromSubscription(QString url);
    // Base64 or plain text, one link a line; no name filter. Reading stops just past the
    // node cap, with TooManyNodesError.
    static NodeList parseNodesFromSubscriptionText(const QString &text);

    // The subscription address with the configured "sub_suffix" appended so that the
    // address stays valid: a suffix that begins with "&" opens the query with "?" when
    // the address has none.
    static QString subscriptionUrlWithSuffix(const QString &url);
    static QString joinSuffix(const QString &url, const QString &suffix);

    // The record of one share link, by the protocol whose prefix begins it.
    static std::optional<NodeRecord> _parseNodeUri(const QString &link);
    static std::optional<NodeRecord> _parseNodeUriUtf8(std::string_view link);  // the link's UTF-8 text
    static QCoro::Task<NodeList> _fetchNativeNodes(QString uuid);
    static std::optional<QString> _nativeToUri(const QString &uuid, const nlohmann::json &record);
    static NodeList _applyNameFilter(NodeList nodes);

    // The largest subscription body read; a larger one fails the download.
    static constexpr qint64 kMaxSubscriptionBytes = 32 * 1024 * 1024;

    // Tests: the "node_filter" value (nullopt stands for a missing key); reset goes back
    // to the built-in table.
    static void setNodeFilterForTesting(std::optional<QString> value);
    static void resetForTesting();
};
