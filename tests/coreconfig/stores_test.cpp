// Routing rules and chained proxies: reading leniently, the enabled entries for the
// configuration, and chained-proxy passwords kept in the credential store.
#include "models/chain_proxy.h"
#include "models/routing_rule.h"
#include "platform/preferences.h"
#include "support/test_env.h"

using platform::Preferences;
using Json = nlohmann::ordered_json;

class StoresTest : public AppTest {};

TEST_F(StoresTest, NothingStoredOrDamagedGivesEmptyLists) {
    EXPECT_TRUE(runTask(RoutingRuleStore::load()).isEmpty());
    EXPECT_TRUE(runTask(ChainProxyStore::load()).isEmpty());
    EXPECT_TRUE(runTask(RoutingRuleStore::loadForConfig()).empty());
    EXPECT_TRUE(runTask(ChainProxyStore::loadForConfig()).empty());
    for (const char *text : {"{}", "not json", "[1, \"x\"]", ""}) {
        Preferences::setString("custom_routing_rules", text);
        Preferences::setString("custom_chain_proxies", text);
        EXPECT_TRUE(runTask(RoutingRuleStore::load()).isEmpty()) << text;
        EXPECT_TRUE(runTask(ChainProxyStore::load()).isEmpty()) << text;
    }
    // The damaged value stays until the next save.
    EXPECT_EQ(Preferences::getString("custom_routing_rules"), QString());
}

TEST_F(StoresTest, RoutingRulesReadLeniently) {
    Preferences::setString("custom_routing_rules",
                           R"([{"type":"domain","value":"a.com","outbound":"reject","enabled":"false"},
                               7,
                               {"type":"ip_cidr","value":10,"comment":null,"outbound":"direct","enabled":false},
                               {"outbound":"block"}])");
    const auto rules = runTask(RoutingRuleStore::load());
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0].outbound, "proxy"); // unknown target reads as proxy
    EXPECT_TRUE(rules[0].enabled);         // only the boolean false disables
    EXPECT_EQ(rules[1].value, "10");
    EXPECT_EQ(rules[1].comment, "");
    EXPECT_EQ(rules[1].outbound, "direct");
    EXPECT_FALSE(rules[1].enabled);
    EXPECT_EQ(rules[2].type, "");
    EXPECT_EQ(rules[2].outbound, "block");
    EXPECT_EQ(rules[0].toJson().dump(),
              R"({"type":"domain","value":"a.com","comment":"","outbound":"proxy","enabled":true})");
}

TEST_F(StoresTest, LoadForConfigKeepsEnabledEntriesInOrder) {
    QList<RoutingRule> rules;
    for (int i = 0; i < 3; ++i) {
        RoutingRule r;
        r.type = "domain";
        r.value = QString("r%1").arg(i);
        r.enabled = i != 1;
        rules << r;
    }
    runTask(RoutingRuleStore::save(rules));
    const auto maps = runTask(RoutingRuleStore::loadForConfig());
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["value"], "r0");
    EXPECT_EQ(maps[1]["value"], "r2");
    EXPECT_EQ(maps[1]["enabled"], true);
    EXPECT_EQ(runTask(RoutingRuleStore::load()), rules);
}

TEST_F(StoresTest, ChainProxyReadsLeniently) {
    const ChainProxy p = ChainProxy::fromJson(Json::parse(R"({"name":"up","type":"HTTP","port":"1080"})"));
    EXPECT_EQ(p.type, "http");
    EXPECT_EQ(p.port, 1080);
    EXPECT_EQ(p.detour, "自动选择（推荐）");
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"type":"SOCKS5","port":"x"})")).type, "socks");
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"type":"socks5","port":"x"})")).port, 0);
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"detour":"  "})")).detour, "自动选择（推荐）");
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"detour":" x "})")).detour, " x ");
    EXPECT_TRUE(ChainProxy::fromJson(Json::parse(R"({"enabled":"false"})")).enabled);
    EXPECT_FALSE(ChainProxy::fromJson(Json::parse(R"({"enabled":false})")).enabled);
    EXPECT_EQ(p.toJson().dump(), R"({"name":"up","type":"http","server":"","port":1080,"username":"","password":"","detour":"自动选择（推荐）","enabled":true})");
}

TEST_F(StoresTest, PasswordsLiveInTheCredentialStoreOnly) {
    QList<ChainProxy> proxies;
    for (int i = 0; i < 3; ++i) {
        ChainProxy p;
        p.name = QString("p%1").arg(i);
        p.server = "10.0.0.1";
        p.port = 1080 + i;
        p.password = i == 1 ? QString() : QString("secret-%1").arg(i);
        p.enabled = i != 2;
        proxies << p;
    }
    runTask(ChainProxyStore::save(proxies));
    const QString stored = *Preferences::getString("custom_chain_proxies");
    EXPECT_FALSE(stored.contains("secret")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("password"));
    EXPECT_EQ(env.credentials().items().value(ChainProxyStore::passwordKey(0)), "secret-0");
    EXPECT_FALSE(env.credentials().items().contains(ChainProxyStore::passwordKey(1)));

    EXPECT_EQ(runTask(ChainProxyStore::load()), proxies);
    const auto maps = runTask(ChainProxyStore::loadForConfig());
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["password"], "secret-0");
    EXPECT_EQ(maps[1]["password"], "");

    // A shorter list leaves no password behind for positions that are gone.
    proxies.removeLast();
    proxies.removeLast();
    runTask(ChainProxyStore::save(proxies));
    EXPECT_EQ(env.credentials().items().size(), 1);
    EXPECT_EQ(runTask(ChainProxyStore::load()), proxies);
}

TEST_F(StoresTest, PlainPasswordsAreMovedOnTheFirstLoad) {
    Preferences::setString("custom_chain_proxies",
                           R"([{"name":"a","server":"h","port":1,"password":"pw-a"},
                               {"name":"b","server":"h","port":2}])");
    runTask(env.credentials().write(ChainProxyStore::passwordKey(1), "pw-b"));
    auto loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].password, "pw-a");
    EXPECT_EQ(loaded[1].password, "pw-b");
    EXPECT_EQ(env.credentials().items().value(ChainProxyStore::passwordKey(1)), "pw-b");
    EXPECT_FALSE(Preferences::getString("custom_chain_proxies")->contains("pw-a"));
    EXPECT_EQ(env.credentials().items().value(ChainProxyStore::passwordKey(0)), "pw-a");
    EXPECT_EQ(runTask(ChainProxyStore::load()), loaded);
}

TEST_F(StoresTest, PlainPasswordsStayWhenTheCredentialStoreRefuses) {
    const QString text = R"([{"name":"a","server":"h","port":1,"password":"pw-a"}])";
    Preferences::setString("custom_chain_proxies", text);
    env.credentials().setFailing(true);
    const auto loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].password, "pw-a");
    EXPECT_EQ(Preferences::getString("custom_chain_proxies"), text); // nothing lost
    // A save that cannot keep the password fails instead of dropping it.
    EXPECT_THROW(runTask(ChainProxyStore::save(loaded)), std::runtime_error);
    EXPECT_EQ(Preferences::getString("custom_chain_proxies"), text);
}
