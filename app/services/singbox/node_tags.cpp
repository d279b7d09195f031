/*
 * Gives the nodes of a list unique tags, and derives a comparison text and rate labels from the
 * same list. A tag starts from the node's name, or from a substitute built from its fields and
 * position, and gets a numbered suffix when taken. Rate labels are keyed by these tags, so they go
 * through the same tagging. The fingerprint does not use tags: it writes each node as canonical
 * JSON without its rate and sorts the results, so member order and node order make no difference.
 */
#include "services/singbox/node_tags.h"

#include "services/singbox/json_text_writer.h"
#include "services/singbox/protocols/node_protocols.h"
#include "services/singbox/protocols/outbound_utils.h"
#include "services/singbox/singbox_tags.h"
#include "services/singbox/utf8_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

using Json = NodeTags::Json;
using U = OutboundUtils;

namespace {

// A name that is blank after trimming counts as none. The substitute is the protocol in capitals,
// the address and the index: "trojan", "host" and 3 give "TROJAN-host-3".
std::string baseTag(const Json &node, int index) {
    const Json *nameValue = U::firstPresent(node, {"name"});
    if (nameValue && nameValue->is_string()) {
        const std::string_view name = utf8::trimmed(nameValue->get_ref<const std::string &>());
        if (!name.empty()) return std::string(name);
    } else if (nameValue) {
        std::string name(utf8::trimmed(U::text(*nameValue)));
        if (!name.empty()) return name;
    }
    // Written piece by piece: an address may hold anything, "%1" included.
    return utf8::toUpper(U::textOr(node, {"protocol"}, "proxy")) + '-' +
           std::string(utf8::trimmed(U::textOr(node, {"address"}))) + '-' + std::to_string(index);
}

// A value as canonical compact JSON: the members of every map in ascending key order (in
// UTF-16 code units), lists in their order; `skipKeys` are left out of the top level.
void writeCanonical(JsonTextWriter &w, const Json &value, std::initializer_list<std::string_view> skipKeys = {}) {
    if (value.is_object()) {
        std::vector<Json::const_iterator> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (std::find(skipKeys.begin(), skipKeys.end(), it.key()) != skipKeys.end()) continue;
            members.push_back(it);
        }
        std::sort(members.begin(), members.end(),
                  [](const auto &a, const auto &b) { return utf8::utf16Less(a.key(), b.key()); });
        w.beginObject();
        for (const auto &it : members) {
            w.key(it.key());
            // The skipped keys are not passed on, so a nested "rate" still counts.
            writeCanonical(w, it.value());
        }
        w.endObject();
    } else if (value.is_array()) {
        w.beginArray();
        for (const auto &item : value) writeCanonical(w, item);
        w.endArray();
    } else {
        w.value(value);
    }
}

} // namespace

std::vector<std::string> NodeTags::nodeTagsUtf8(const Json &nodes) {
    std::vector<std::string> result;
    if (!nodes.is_array()) return result;
    // Must outlive the set of taken tags, which holds views into these strings.
    std::vector<std::string> reserved;
    for (const QString &t : singbox_tags::reservedTags()) reserved.push_back(t.toStdString());
    // Views of the reserved tags and of the tags given so far: `result` never grows past
    // its reserve, so its texts stay where they are.
    result.reserve(nodes.size());
    std::unordered_set<std::string_view> taken(reserved.begin(), reserved.end());
    taken.reserve(nodes.size() * 2 + 16);
    // Next suffix to try per base tag: suffixes below it are known to be taken already,
    // so long runs of equal names stay linear.
    std::unordered_map<std::string, int> nextSuffix;
    int index = 0;
    for (const auto &node : nodes) {
        std::string candidate = baseTag(node, index++);
        // Three nodes named "A" give "A", "A (2)" and "A (3)", and the next suffix for "A" is then
        // 4. The loop is still needed, because a node may itself be named "A (2)".
        if (taken.count(candidate)) {
            std::string base = std::move(candidate);
            const auto next = nextSuffix.find(base);
            int n = next != nextSuffix.end() ? next->second : 2;
            do {
                candidate = base + " (" + std::to_string(n) + ')';
                ++n;
            } while (taken.count(candidate));
            nextSuffix[std::move(base)] = n;
        }
        result.push_back(std::move(candidate));
        // The view must point into result: candidate has been moved from, and a short string's
        // text lies inside the string object.
        taken.insert(result.back());
    }
    return result;
}

QStringList NodeTags::nodeTags(const Json &nodes) {
    QStringList tags;
    const std::vector<std::string> utf8Tags = nodeTagsUtf8(nodes);
    tags.reserve(qsizetype(utf8Tags.size()));
    for (const std::string &t : utf8Tags) tags << QString::fromStdString(t);
    return tags;
}

// Not made unique: equal names give equal tags here, unlike in nodeTags.
QString NodeTags::nodeTag(const Json &node, int index) { return QString::fromStdString(baseTag(node, index)); }

QString NodeTags::nodesFingerprint(const Json &nodes) {
    if (!nodes.is_array() || nodes.empty()) return {};
    std::vector<std::string> lines;
    lines.reserve(nodes.size());
    for (const auto &node : nodes) {
        std::string line;
        JsonTextWriter w(line, JsonTextWriter::Form::Compact);
        // When the protocol's ignoresPort function accepts the node, its port is left out too, so
        // a change of port alone leaves the fingerprint as it was.
        const auto ignoresPort = node.is_object() ? node_protocols::forRecord(node).ignoresPort : nullptr;
        if (ignoresPort && ignoresPort(U::rawOf(node))) writeCanonical(w, node, {"rate", "port"});
        else writeCanonical(w, node, {"rate"});
        lines.push_back(std::move(line));
    }
    // Equal nodes keep one line each, so a change in their number still shows.
    std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) { return utf8::utf16Less(a, b); });
    std::string joined;
    size_t size = lines.size();
    for (const auto &line : lines) size += line.size();
    joined.reserve(size);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    return QString::fromStdString(joined);
}

std::optional<QString> NodeTags::rateLabel(const Json &rate) {
    double value = 0;
    if (rate.is_number()) {
        value = rate.get<double>();
    } else {
        bool ok = false;
        value = QString::fromStdString(U::text(rate)).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    if (std::isnan(value) || std::isinf(value) || value < 0) return std::nullopt;
    if (value == 0) value = 0; // -0 reads as 0
    // Two decimals, rounded to the nearest on the exact value, ties to the larger: the
    // exact decimal expansion decides (printf's own rounding would take ties to even).
    char buffer[512];
    // The largest double has 309 digits before the point; with the point and 70 decimals that is
    // 380 characters, within the buffer.
    std::snprintf(buffer, sizeof buffer, "%.70f", value);
    std::string text(buffer);
    const auto point = text.find('.');
    // Integer part and two decimals as one digit string, so a carry runs through both: 9.999 gives
    // "999", then "1000", and reads "10x".
    std::string digits = text.substr(0, point) + text.substr(point + 1, 2);
    // The third decimal alone decides, since ties go up: 0.125 becomes "0.13x", while 1.005,
    // stored slightly below that value, becomes "1x".
    if (text[point + 3] >= '5') {
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) ++digits[i];
        else digits.insert(digits.begin(), '1');
    }
    std::string integer = digits.substr(0, digits.size() - 2);
    std::string fraction = digits.substr(digits.size() - 2);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    QString label = QString::fromStdString(fraction.empty() ? integer : integer + "." + fraction);
    return label + u'x';
}

QHash<QString, QString> NodeTags::nodeRateLabels(const Json &nodes) {
    QHash<QString, QString> labels;
    const QStringList tagList = nodeTags(nodes);
    // nodeTags gives one tag per node in order, so one index serves both lists; for anything but
    // an array the tag list is empty and nodes is not indexed.
    for (int i = 0; i < tagList.size(); ++i) {
        const Json &node = nodes[size_t(i)];
        // The key must be present, because operator[] on a const value may not be used for a
        // missing one.
        if (!node.is_object() || !node.contains("rate")) continue;
        if (auto label = rateLabel(node["rate"])) labels.insert(tagList[i], *label);
    }
    return labels;
}
