// Node tags, the node-list fingerprint and rate labels.
#include "services/singbox/node_tags.h"

#include <QSet>

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

TEST(NodeTags, BaseTagsAndSuffixes) {
    const Json nodes = Json::parse(R"J([
        {"name":"  ","protocol":"vless","address":" 10.0.0.5 "},
        {"address":"h"},
        {"name":"HK"},{"name":"HK"},{"name":"HK (2)"},
        {"name":"direct"},{"name":"block"},{"name":"节点选择"},{"name":"自动选择（推荐）"},{"name":"新加坡优选"},
        {"name":" \u3000Tokyo\u00a0 "},{"name":"Tokyo"},{"name":"Tokyo"}
    ])J");
    EXPECT_EQ(NodeTags::nodeTags(nodes),
              (QStringList{"VLESS-10.0.0.5-0", "PROXY-h-1", "HK", "HK (2)", "HK (2) (2)", "direct (2)", "block (2)",
                           "节点选择 (2)", "自动选择（推荐） (2)", "新加坡优选 (2)", "Tokyo", "Tokyo (2)", "Tokyo (3)"}));
    EXPECT_EQ(NodeTags::nodeTag(nodes[1], 7), "PROXY-h-7");
    // Written piece by piece: placeholders in an address stay as they are.
    EXPECT_EQ(NodeTags::nodeTag(Json{{"protocol", "vless"}, {"address", "10.0.%1.5"}}, 2), "VLESS-10.0.%1.5-2");
    EXPECT_EQ(NodeTags::nodeTag(Json{{"protocol", "x%2"}, {"address", "%1"}}, 3), "X%2-%1-3");
    // Stable and linear for long runs of equal names.
    Json same = Json::array();
    for (int i = 0; i < 5000; ++i) same.push_back(Json{{"name", "n"}});
    const QStringList tags = NodeTags::nodeTags(same);
    EXPECT_EQ(tags.last(), "n (5000)");
    EXPECT_EQ(QSet<QString>(tags.begin(), tags.end()).size(), 5000);
}

TEST(NodeTags, FingerprintIgnoresOrderAndRate) {
    const Json a = Json::parse(R"({"name":"a","port":1,"rawConfig":{"z":1,"b":[{"y":1,"x":2}]},"rate":1})");
    const Json b = Json::parse(R"({"port":2,"name":"b"})");
    const QString fp = NodeTags::nodesFingerprint(Json::array({a, b}));
    EXPECT_EQ(fp, NodeTags::nodesFingerprint(Json::array({b, a})));
    Json rateChanged = a;
    rateChanged["rate"] = "3";
    EXPECT_EQ(fp, NodeTags::nodesFingerprint(Json::array({b, rateChanged})));
    Json portChanged = b;
    portChanged["port"] = 3;
    EXPECT_NE(fp, NodeTags::nodesFingerprint(Json::array({a, portChanged})));
    EXPECT_EQ(NodeTags::nodesFingerprint(Json::array()), "");
    EXPECT_EQ(fp, QString(R"({"name":"a","port":1,"rawConfig":{"b":[{"x":2,"y":1}],"z":1}})"
                          "\n"
                          R"({"name":"b","port":2})"));
    EXPECT_NE(NodeTags::nodesFingerprint(Json::array({a, a})), NodeTags::nodesFingerprint(Json::array({a})));
    // Lines and keys sort by UTF-16 code units: a character beyond the basic plane (a
    // surrogate pair) comes before U+FF01, although its UTF-8 bytes are larger.
    EXPECT_EQ(NodeTags::nodesFingerprint(Json::parse(R"([{"name":"！"},{"name":"😀"}])")),
              QString(R"({"name":"😀"})" "\n" R"({"name":"！"})"));
    EXPECT_EQ(NodeTags::nodesFingerprint(Json::array({Json{{"！", 1}, {"😀", 2}, {"a", 3}}})),
              QString(R"({"a":3,"😀":2,"！":1})"));
}

TEST(NodeTags, RateLabels) {
    struct Case {
        Json rate;
        const char *label; // nullptr = none
    } cases[] = {
        {1, "1x"},         {"1.50", "1.5x"},  {"abc", nullptr}, {-1, nullptr},  {Json(), nullptr},
        {0, "0x"},         {" 2 ", "2x"},     {"1.234", "1.23x"}, {0.25, "0.25x"}, {10, "10x"},
        {100.5, "100.5x"}, {2, "2x"},         {0.125, "0.13x"},  // an exact tie goes to the larger
        {0.375, "0.38x"},  {1.005, "1x"},     // 1.005 is stored just below 1.005
        {9.999, "10x"},    {"NaN", nullptr},  {"inf", nullptr},  {true, nullptr}, {"-0", "0x"},
    };
    for (const auto &c : cases) {
        const auto label = NodeTags::rateLabel(c.rate);
        if (c.label) {
            EXPECT_EQ(label.value_or("<none>"), QString(c.label)) << c.rate.dump();
        }
        else EXPECT_FALSE(label.has_value()) << c.rate.dump() << " " << label->toStdString();
    }
    const Json nodes = Json::parse(R"([{"name":"a","rate":1},{"name":"b","rate":"1.50"},{"name":"c","rate":"abc"},
                                       {"name":"d","rate":-1},{"name":"e"}])");
    const auto labels = NodeTags::nodeRateLabels(nodes);
    EXPECT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.value("a"), "1x");
    EXPECT_EQ(labels.value("b"), "1.5x");
}

// A Hysteria 2 server with port hopping gets a new random "port" in every panel answer;
// the core hops over the range and never uses that port, so it must not change the
// fingerprint (a refresh would reload the core and drop connections every time).
TEST(NodeTags, FingerprintOfAPortHoppingNodeIgnoresItsSinglePort) {
    const auto node = [](const char *protocol, int port, const Json &mport) {
        Json raw = Json{{"password", "p"}, {"sni", "h.example"}};
        if (!mport.is_null()) raw["mport"] = mport;
        return Json{{"protocol", protocol}, {"name", "HY"}, {"address", "h.example"}, {"port", port}, {"rawConfig", raw}};
    };
    const auto fp = [](const Json &record) { return NodeTags::nodesFingerprint(Json::array({record})); };
    struct Case {
        const char *label;
        Json a, b;
        bool same;
    } cases[] = {
        {"same range, new port", node("hysteria2", 23456, "20000-30000"), node("hysteria2", 28765, "20000-30000"), true},
        {"short scheme name", node("hy2", 23456, "20000-30000,443"), node("hy2", 443, "20000-30000,443"), true},
        {"the range changed", node("hysteria2", 23456, "20000-30000"), node("hysteria2", 23456, "20000-40000"), false},
        {"no range", node("hysteria2", 443, nullptr), node("hysteria2", 8443, nullptr), false},
        {"a range the core cannot read", node("hysteria2", 443, "x"), node("hysteria2", 8443, "x"), false},
        {"another protocol", node("trojan", 443, "20000-30000"), node("trojan", 8443, "20000-30000"), false},
    };
    for (const Case &c : cases) EXPECT_EQ(fp(c.a) == fp(c.b), c.same) << c.label;
}
