#pragma once
// The fixed outbound tags of the generated core configuration and the region groups.
// Shared by the configuration builder, the home screen (which shows group members
// instead of treating these tags as nodes) and the chained-proxy editor (which offers
// the automatic group, the region groups that match a cached node tag, and the node
// tags as detours).

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace singbox_tags {

// The selector the user switches; the route's final outbound.
inline const QString kSelector = QStringLiteral("节点选择");
// The automatic latency group over all nodes; default detour of chained proxies.
inline const QString kAuto = QStringLiteral("自动选择（推荐）");
inline const QString kDirect = QStringLiteral("direct");
inline const QString kBlock = QStringLiteral("block");
inline const QString kMixedIn = QStringLiteral("mixed-in");
inline const QString kTunIn = QStringLiteral("tun-in");
inline const QString kDnsLocal = QStringLiteral("dns-local");
inline const QString kDnsResolver = QStringLiteral("dns-resolver");
inline const QString kDnsFakeIp = QStringLiteral("dns-fakeip");
inline const QString kGeoIpCn = QStringLiteral("geoip-cn");
inline const QString kGeoSiteCn = QStringLiteral("geosite-cn");

struct RegionGroup {
    QString tag;
    QString pattern;
};

// The five region groups in their fixed order. A node tag belongs to a group when the
// pattern, case-insensitive and unanchored, matches anywhere in it.
inline const std::array<RegionGroup, 5> &regionGroups() {
    static const std::array<RegionGroup, 5> groups{{
        {QStringLiteral("香港优选"), QStringLiteral("(港|HK|Hong)")},
        {QStringLiteral("台湾优选"), QStringLiteral("(台|TW|Tai)")},
        {QStringLiteral("日本优选"),
         QStringLiteral("(日本|川日|东京|大阪|泉日|埼玉|沪日|深日|JP|Japan)")},
        {QStringLiteral("美国优选"),
         QStringLiteral("(美|波特兰|达拉斯|俄勒冈|凤凰城|费利蒙|硅谷|拉斯维加斯|洛杉矶|圣何塞|"
                        "圣克拉拉|西雅图|芝加哥|US|United States)")},
        {QStringLiteral("新加坡优选"), QStringLiteral("(新加坡|坡|獅城|狮城|SG|Singapore)")},
    }};
    return groups;
}

// The compiled patterns of regionGroups(), same order.
inline const std::array<QRegularExpression, 5> &regionPatterns() {
    static const std::array<QRegularExpression, 5> patterns = [] {
        std::array<QRegularExpression, 5> out;
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = QRegularExpression(regionGroups()[i].pattern,
                                        QRegularExpression::CaseInsensitiveOption);
            out[i].optimize();
        }
        return out;
    }();
    return patterns;
}

// true when `nodeTag` belongs to region group `index` of regionGroups().
inline bool regionMatches(size_t index, const QString &nodeTag) {
    return regionPatterns()[index].match(nodeTag).hasMatch();
}

namespace detail {
// The lower-case words of each pattern that is a plain list of words "(a|b|c)".
inline const std::array<std::optional<std::vector<std::string>>, 5> &regionWords() {
    static const auto words = [] {
        std::array<std::optional<std::vector<std::string>>, 5> out;
        for (size_t i = 0; i < out.size(); ++i) {
            const QString pattern = regionGroups()[i].pattern;
            if (!pattern.startsWith(u'(') || !pattern.endsWith(u')')) continue;
            const QString inner = pattern.mid(1, pattern.size() - 2);
            if (inner.contains(QRegularExpression(QStringLiteral("[\\\\^$.\\[\\]*+?{}()]")))) continue;
            std::vector<std::string> list;
            for (const QString &word : inner.split(u'|')) {
                if (word.isEmpty()) break;
                list.push_back(word.toLower().toStdString());
            }
            if (list.size() == size_t(inner.count(u'|')) + 1) out[i] = std::move(list);
        }
        return out;
    }();
    return words;
}

// The words of regionWords() by their first byte, each with its group: one pass over a
// tag looks only at the words that can start at each byte.
struct RegionWord {
    std::string_view word;
    size_t group;
};
inline const std::array<std::vector<RegionWord>, 256> &regionWordsByFirstByte() {
    static const auto table = [] {
        std::array<std::vector<RegionWord>, 256> out;
        for (size_t g = 0; g < regionWords().size(); ++g) {
            if (!regionWords()[g]) continue;
            for (const std::string &word : *regionWords()[g])
                out[static_cast<unsigned char>(word.front())].push_back({word, g});
        }
        return out;
    }();
    return table;
}
} // namespace detail

// The region groups (regionGroups() order) that a tag belongs to, the same as
// regionMatches tells one by one, from the tag's UTF-8 text and without a regular
// expression where the pattern is a plain list of words: ASCII letters compare without
// case, other text byte for byte. A tag holding the two non-ASCII letters whose case
// partners are ASCII (the long s and the Kelvin sign) goes to the regular expression, so
// both agree.
inline std::array<bool, 5> regionsOfUtf8(std::string_view nodeTag) {
    std::array<bool, 5> result{};
    const bool caseTwins =
        nodeTag.find("\xC5\xBF") != std::string_view::npos || nodeTag.find("\xE2\x84\xAA") != std::string_view::npos;
    std::string lowered(nodeTag);
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const std::string_view text = lowered;
    const auto &byFirstByte = detail::regionWordsByFirstByte();
    for (size_t i = 0; i < text.size(); ++i) {
        for (const detail::RegionWord &w : byFirstByte[static_cast<unsigned char>(text[i])]) {
            if (!result[w.group] && text.substr(i, w.word.size()) == w.word) result[w.group] = true;
        }
    }
    for (size_t g = 0; g < result.size(); ++g) {
        if (!detail::regionWords()[g] || caseTwins)
            result[g] = regionMatches(g, QString::fromUtf8(nodeTag.data(), qsizetype(nodeTag.size())));
    }
    return result;
}

inline QStringList regionTags() {
    QStringList tags;
    for (const auto &g : regionGroups()) tags << g.tag;
    return tags;
}

// true for the automatic group and the five region tags: tags that name a group, not a node.
inline bool isGroupTag(const QString &tag) {
    if (tag == kAuto) return true;
    for (const auto &g : regionGroups())
        if (g.tag == tag) return true;
    return false;
}

// Tags a node never gets (nor a chained proxy): the fixed outbounds and every region tag.
inline QStringList reservedTags() {
    QStringList tags{kSelector, kAuto, kDirect, kBlock};
    tags << regionTags();
    return tags;
}

// The names a chained proxy may not take, given the node tags of the document: every
// reserved tag and every node tag. The builder and the chained-proxy editor both ask here.
inline QSet<QString> reservedNames(const QStringList &nodeTags) {
    QSet<QString> names;
    for (const auto &t : reservedTags()) names.insert(t);
    for (const auto &t : nodeTags) names.insert(t);
    return names;
}

// What a chained proxy can be reached through, given the node tags last applied to the
// core: the automatic group, each region group that one of the tags belongs to (table
// order), then the tags themselves. The builder accepts exactly these as detours (a
// region group only while region groups are shown).
inline QStringList detourCandidates(const QStringList &nodeTags, bool regionGroupsShown = true) {
    QStringList candidates{kAuto};
    for (size_t i = 0; regionGroupsShown && i < regionGroups().size(); ++i) {
        for (const auto &tag : nodeTags) {
            if (regionMatches(i, tag)) {
                candidates << regionGroups()[i].tag;
                break;
            }
        }
    }
    candidates << nodeTags;
    return candidates;
}

} // namespace singbox_tags
