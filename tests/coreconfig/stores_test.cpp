// Routing rules and chained proxies: reading leniently, the enabled entries for the
// configuration, and chained-proxy passwords kept in the credential store.
#include "models/chain_proxy.h"
#include "models/routing_rule.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/preferences.h"
#include "services/local_cache.h"
#include "support/scripted_secrets.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>

using platform::Preferences;
using Json = nlohmann::ordered_json;

// Both stores keep their list as JSON text under one preference key each. The tests write raw text
// under these keys to imitate damaged or earlier data, and use runTask to carry each asynchronous
// call through to its result.
class StoresTest : public AppTest {};

TEST_F(StoresTest, NothingStoredOrDamagedGivesEmptyLists) {
    EXPECT_TRUE(runTask(RoutingRuleStore::load()).isEmpty());
    EXPECT_TRUE(runTask(ChainProxyStore::load()).isEmpty());
    EXPECT_TRUE(runTask(RoutingRuleStore::loadForConfig()).empty());
    EXPECT_TRUE(runTask(ChainProxyStore::loadForConfig()).empty());
    // One text for each way to be wrong: valid JSON that is not a list, text that does not parse,
    // a list whose entries are not objects, and no text at all.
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
    // The bare 7 is skipped without ending the read, so four entries give three rules and rules[1]
    // is the third entry of the text.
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
    // Writing a rule gives the normalized form: the missing comment becomes an empty text, and
    // "reject" and "false" are replaced by what they were read as.
    EXPECT_EQ(rules[0].toJson().dump(),
              R"({"type":"domain","value":"a.com","comment":"","outbound":"proxy","enabled":true})");
}

TEST_F(StoresTest, LoadForConfigKeepsEnabledEntriesInOrder) {
    QList<RoutingRule> rules;
    for (int i = 0; i < 3; ++i) {
        RoutingRule r;
        r.type = "domain";
        r.value = QString("r%1").arg(i);
        // Switching off the middle rule tests both things at once: r1 has to go, and r0 and r2
        // have to keep their order.
        r.enabled = i != 1;
        rules << r;
    }
    runTask(RoutingRuleStore::save(rules));
    const auto maps = runTask(RoutingRuleStore::loadForConfig());
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["value"], "r0");
    EXPECT_EQ(maps[1]["value"], "r2");
    EXPECT_EQ(maps[1]["enabled"], true);
    // Only the list for the configuration is filtered. The list for editing still has the disabled
    // rule, or the next save would lose it.
    EXPECT_EQ(runTask(RoutingRuleStore::load()), rules);
}

TEST_F(StoresTest, ChainProxyReadsLeniently) {
    const ChainProxy p = ChainProxy::fromJson(Json::parse(R"({"name":"up","type":"HTTP","port":"1080"})"));
    EXPECT_EQ(p.type, "http");
    EXPECT_EQ(p.port, 1080);
    EXPECT_EQ(p.detour, "自动选择（推荐）");
    EXPECT_TRUE(p.enabled);
    // The type is read without regard to case, and "socks5" in either spelling becomes "socks". A
    // port given as text is converted, as "1080" above; one that is no number becomes 0 and does
    // not discard the entry.
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"type":"SOCKS5","port":"x"})")).type, "socks");
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"type":"socks5","port":"x"})")).port, 0);
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"detour":"  "})")).detour, "自动选择（推荐）");
    // Spaces are ignored only to decide whether the detour is blank. A value that is not blank
    // keeps them, because it has to match a tag exactly.
    EXPECT_EQ(ChainProxy::fromJson(Json::parse(R"({"detour":" x "})")).detour, " x ");
    EXPECT_TRUE(ChainProxy::fromJson(Json::parse(R"({"enabled":"false"})")).enabled);
    EXPECT_FALSE(ChainProxy::fromJson(Json::parse(R"({"enabled":false})")).enabled);
    // This form contains the password, so save() must not put it into the preferences as it
    // stands; the next test checks the stored text for that.
    EXPECT_EQ(p.toJson().dump(), R"({"name":"up","type":"http","server":"","port":1080,"username":"","password":"","detour":"自动选择（推荐）","enabled":true})");
}

TEST_F(StoresTest, PasswordsLiveInTheCredentialStoreOnly) {
    QList<ChainProxy> proxies;
    // p0 is enabled and has a password, p1 is enabled without one, and p2 is disabled but has one.
    // Together they separate what is stored from what reaches the configuration.
    for (int i = 0; i < 3; ++i) {
        ChainProxy p;
        p.name = QString("p%1").arg(i);
        p.server = "10.0.0.1";
        p.port = 1080 + i;
        p.password = i == 1 ? QString() : QString("secret-%1").arg(i);
        p.enabled = i != 2;
        proxies << p;
    }
    // save() returns the entries with the ids under which their passwords were stored; the key of
    // an item in the credential store is made from such an id.
    const auto saved = runTask(ChainProxyStore::save(proxies));
    const QString stored = *Preferences::getString("custom_chain_proxies");
    EXPECT_FALSE(stored.contains("secret-")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("password"));
    EXPECT_EQ(env.credentials().items().value(ChainProxyStore::passwordKey(saved[0].stored.secretId)), "secret-0");
    EXPECT_TRUE(saved[1].stored.secretId.isEmpty()); // no password, no item
    // The items are those of p0 and p2: a disabled entry keeps its password, so that it can be
    // switched on again.
    EXPECT_EQ(env.credentials().items().size(), 2);

    // The loaded entries carry ids and the ones in proxies were never given any, so equality is
    // about the settings and not about the stored part.
    EXPECT_EQ(runTask(ChainProxyStore::load()), proxies);
    const auto maps = runTask(ChainProxyStore::loadForConfig());
    // p2 is left out as disabled. p1 stays and gets an empty password instead of a missing member.
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0]["password"], "secret-0");
    EXPECT_EQ(maps[1]["password"], "");

    // A shorter list leaves no password behind for entries that are gone, and an
    // unchanged password is not written again.
    QList<ChainProxy> shorter = runTask(ChainProxyStore::load());
    shorter.removeLast();
    shorter.removeLast();
    runTask(ChainProxyStore::save(shorter));
    // p0 is still found under the key from the first save, so saving an entry again does not move
    // its password to another item. The item of p2 is gone.
    EXPECT_EQ(env.credentials().items().keys(), QStringList{ChainProxyStore::passwordKey(saved[0].stored.secretId)});
    EXPECT_EQ(runTask(ChainProxyStore::load()), shorter);
}

TEST_F(StoresTest, PlainPasswordsAreMovedOnTheFirstLoad) {
    // An earlier layout: one password in the clear, one in an item named by position.
    Preferences::setString("custom_chain_proxies",
                           R"([{"name":"a","server":"h","port":1,"password":"pw-a"},
                               {"name":"b","server":"h","port":2}])");
    // "1" is the position of entry b in the list above, which has no id of its own yet.
    runTask(env.credentials().write(ChainProxyStore::passwordKey("1"), "pw-b"));
    auto loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].password, "pw-a");
    EXPECT_EQ(loaded[1].password, "pw-b");
    // b's password stays under the key it had; only a, whose password was in the clear, needs a
    // new item.
    EXPECT_EQ(env.credentials().items().value(ChainProxyStore::passwordKey("1")), "pw-b");
    EXPECT_FALSE(Preferences::getString("custom_chain_proxies")->contains("pw-a"));
    EXPECT_EQ(env.credentials().items().value(ChainProxyStore::passwordKey(loaded[0].stored.secretId)), "pw-a");
    // The second load reads the rewritten list and must give the same result, so the move can be
    // repeated without harm.
    EXPECT_EQ(runTask(ChainProxyStore::load()), loaded);
}

TEST_F(StoresTest, PasswordsNamedByPositionAreReadOnceAndFollowTheirEntries) {
    Preferences::setString("custom_chain_proxies", R"([{"name":"a","server":"h","port":1},
                                                       {"name":"b","server":"h","port":2},
                                                       {"name":"c","server":"h","port":3}])");
    for (const char *i : {"0", "1", "2"}) runTask(env.credentials().write(ChainProxyStore::passwordKey(i), QString("pw-") + i));
    QList<ChainProxy> loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[2].password, "pw-2");
    // The list now names each entry's item: dropping the first moves nothing.
    EXPECT_TRUE(Preferences::getString("custom_chain_proxies")->contains("secret_id"));
    loaded.removeFirst();
    // Despite its name this holds the number of items in the store, not of writes. Saving the list
    // without its first entry has to bring it down by exactly one.
    const int writes = int(env.credentials().items().size());
    runTask(ChainProxyStore::save(loaded));
    const auto again = runTask(ChainProxyStore::load());
    ASSERT_EQ(again.size(), 2);
    // b is now at position 0. If passwords were still found by position, it would read "pw-0"
    // here, the password of the removed entry.
    EXPECT_EQ(again[0].password, "pw-1");
    EXPECT_EQ(again[1].password, "pw-2");
    EXPECT_EQ(int(env.credentials().items().size()), writes - 1);
    EXPECT_FALSE(env.credentials().items().contains(ChainProxyStore::passwordKey("0")));
}

TEST_F(StoresTest, PlainPasswordsStayWhenTheCredentialStoreRefuses) {
    const QString text = R"([{"name":"a","server":"h","port":1,"password":"pw-a"}])";
    Preferences::setString("custom_chain_proxies", text);
    // Set before the load, so that moving the password out of the text fails while the entry
    // itself can still be read.
    env.credentials().setFailing(true);
    const auto loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].password, "pw-a");
    EXPECT_EQ(Preferences::getString("custom_chain_proxies"), text); // nothing lost
    // A save that cannot keep the password fails instead of dropping it.
    EXPECT_THROW(runTask(ChainProxyStore::save(loaded)), std::runtime_error);
    // The text still holds the only copy of the password, so a failed save must leave it exactly
    // as it was.
    EXPECT_EQ(Preferences::getString("custom_chain_proxies"), text);
}

// Chained-proxy passwords in the desktop's store as a keyring that a test scripts: one
// that refuses a write partway, holds one, cannot be read or does not answer in time.
class ChainPasswordsTest : public AppTest {
protected:
    // Puts the real SystemCredentialStore on top of the scripted keyring, so that its own code
    // runs and only the desktop's part is played. The fixture shares ownership of the keyring,
    // which lets a test change its behaviour between two calls. Members are initialized before
    // SetUp runs, so keyring is already there.
    void SetUp() override {
        platform::CredentialStore::setInstance(std::make_shared<platform::SystemCredentialStore>(
            keyring, env.path() + QStringLiteral("/credentials.enc"), localFormatCredentialFile()));
    }

    // Makes an entry that was never saved, so its stored part has no id yet.
    static ChainProxy proxy(const QString &name, const QString &password) {
        ChainProxy p;
        p.name = name;
        p.server = QStringLiteral("10.0.0.1");
        p.port = 1080;
        p.password = password;
        return p;
    }
    // Each stored entry's password by its name.
    static std::map<QString, QString> passwords() {
        std::map<QString, QString> out;
        // Goes through a new load every time, so it shows what is stored and not what a test holds
        // in memory. Names have to be distinct, since a repeated one would replace the earlier
        // entry.
        for (const ChainProxy &p : runTask(ChainProxyStore::load())) out[p.name] = p.password;
        return out;
    }
    // The list is taken by value because the coroutine goes on after the caller's statement has
    // ended. The two pointers lead to the test's local variables, so the test must wait for done
    // before it returns. failed is set before done, so it is final once done is seen.
    static QCoro::Task<void> saveInto(QList<ChainProxy> list, bool *done, bool *failed) {
        try {
            auto save = ChainProxyStore::save(std::move(list));
            co_await std::move(save);
        } catch (...) {
            *failed = true;
        }
        *done = true;
    }
    // built stays without a value until the whole list has been read, which lets a test see
    // whether the build is still waiting.
    static QCoro::Task<void> buildInto(std::optional<Json> *built) {
        auto build = ChainProxyStore::loadForConfig();
        *built = co_await std::move(build);
    }

    SteppedClock clock;
    std::shared_ptr<ScriptedSecretBackend> keyring = std::make_shared<ScriptedSecretBackend>();
};

TEST_F(ChainPasswordsTest, EveryFailureLeavesEachEntryWithItsOwnPassword) {
    runTask(ChainProxyStore::save({proxy("A", "pw-a"), proxy("B", "pw-b"), proxy("C", "pw-c")}));

    // Deleting A while the keyring refuses its second write from now on.
    QList<ChainProxy> list = runTask(ChainProxyStore::load());
    list.removeFirst();
    // The keyring counts writes from its creation, so the target has to be relative: with 3 writes
    // so far, 3 + 2 makes the fifth one fail.
    keyring->failingWrite = keyring->writes + 2;
    // Deleting an entry may or may not need a second write, so both outcomes are accepted; only
    // what is stored afterwards counts.
    try {
        runTask(ChainProxyStore::save(list));
    } catch (const std::exception &) {
    }
    std::map<QString, QString> now = passwords();
    // A may be gone, in which case the lookup gives an empty text, or still be there with its own
    // password. It must not have B's, which could happen if passwords moved up one position and
    // the save then stopped.
    EXPECT_NE(now["A"], "pw-b");
    EXPECT_EQ(now["B"], "pw-b");
    EXPECT_EQ(now["C"], "pw-c");

    // Two new passwords, the second refused: the previous list with its passwords.
    const std::map<QString, QString> before = passwords();
    list = runTask(ChainProxyStore::load());
    for (ChainProxy &p : list) p.password += "-new";
    keyring->failingWrite = keyring->writes + 2;
    EXPECT_THROW(runTask(ChainProxyStore::save(list)), std::runtime_error);
    // One new password was accepted before the refusal, yet every entry reads as before. So a save
    // must not overwrite an old password before all the new ones are stored.
    EXPECT_EQ(passwords(), before);
    // The item written before the refusal is gone again.
    for (const QString &value : keyring->items) EXPECT_FALSE(value.endsWith("-new"));
}

TEST_F(ChainPasswordsTest, AConfigurationBuiltDuringASaveReadsOneWholeList) {
    runTask(ChainProxyStore::save({proxy("A", "pw-a"), proxy("B", "pw-b")}));
    QList<ChainProxy> list = runTask(ChainProxyStore::load());
    for (ChainProxy &p : list) p.password += "-new";
    // The keyring takes the first new password and holds the second.
    keyring->writeGate.emplace();
    // Counted like failingWrite. The gate and its number have to be in place before the save
    // starts, or the write could pass unheld.
    keyring->gatedWrite = keyring->writes + 2;
    bool saved = false, failed = false;
    platform::spawn(saveInto(list, &saved, &failed), QStringLiteral("save"));
    // The held write is already counted, so this becomes true when the save is stuck halfway: one
    // password stored, one pending.
    waitUntil([&] { return keyring->writes == keyring->gatedWrite; });
    std::optional<Json> built;
    platform::spawn(buildInto(&built), QStringLiteral("build"));
    // Events have to run for a while, because the spawned build can only advance in the event
    // loop. Without this pause the next check would pass even if the build did not wait.
    QEventLoop pause;
    QTimer::singleShot(100, &pause, &QEventLoop::quit);
    pause.exec();
    EXPECT_FALSE(built.has_value()); // the build waits for the save
    keyring->writeGate->resolve();
    // Both tasks write into local variables of this test, so both must have ended before it
    // returns.
    waitUntil([&] { return saved && built.has_value(); });
    EXPECT_FALSE(failed);
    ASSERT_EQ(built->size(), 2u);
    EXPECT_EQ((*built)[0]["password"], "pw-a-new");
    EXPECT_EQ((*built)[1]["password"], "pw-b-new");
}

TEST_F(ChainPasswordsTest, APasswordThatCouldNotBeReadIsNeverWrittenBack) {
    for (const auto mode : {ScriptedSecretBackend::Mode::locked, ScriptedSecretBackend::Mode::silent}) {
        SCOPED_TRACE(int(mode));
        runTask(ChainProxyStore::save({proxy("A", "pw-a"), proxy("B", "pw-b")}));
        // Read while the keyring is locked or does not answer in time...
        keyring->mode = mode;
        // A silent keyring gives no answer, so the read ends only when its time limit passes; the
        // stepped clock takes it past that point.
        QList<ChainProxy> list = clock.runPastLimits(ChainProxyStore::load());
        ASSERT_EQ(list.size(), 2);
        EXPECT_TRUE(list[0].password.isEmpty());
        // The mark tells a password that could not be read from one that does not exist. Both look
        // empty, but only the second may be saved as empty.
        EXPECT_TRUE(list[0].passwordUnread());
        // ...and switched off once it works again: the passwords stay as they were.
        keyring->mode = ScriptedSecretBackend::Mode::working;
        // The passwords in this list are still empty from the failed read. Without the mark, this
        // save would look like the removal of both.
        list[0].enabled = false;
        runTask(ChainProxyStore::save(list));
        EXPECT_EQ(passwords(), (std::map<QString, QString>{{"A", "pw-a"}, {"B", "pw-b"}}));
        EXPECT_FALSE(runTask(ChainProxyStore::load())[0].enabled);
        // A password typed for it replaces it.
        list = runTask(ChainProxyStore::load());
        list[1].password = "typed";
        runTask(ChainProxyStore::save(list));
        EXPECT_EQ(passwords()["B"], "typed");
    }
}
