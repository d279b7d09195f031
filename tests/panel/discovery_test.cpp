// API base discovery and the route cache, against fake panels, candidate lists and a
// fake DNS-over-HTTPS resolver, all on loopback.

#include "panel_fixture.h"

#include "platform/preferences.h"

using fakepanel::Answer;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the panel fixture; it gives these tests a suite name of their own.
class DiscoveryTest : public PanelTest {};

// Builds the JSON form of a DNS answer: Status 0 is success and type 16 is a TXT record. The
// records are passed on untouched, so a test that wants the quotes of a TXT record has to write
// them itself.
nlohmann::json txtAnswer(const std::vector<std::string> &records) {
    nlohmann::json answer = nlohmann::json::array();
    for (const auto &r : records) answer.push_back({{"name", "x."}, {"type", 16}, {"data", r}});
    return {{"Status", 0}, {"Answer", answer}};
}

} // namespace

TEST_F(DiscoveryTest, FirstAnsweringCandidateWinsAndTheRouteIsRestoredBeforeAnyRequest) {
    FakePanel slow, fast, broken, lists;
    // This gate is not opened in the test, so the slow panel cannot finish its answer. Discovery
    // has to settle on the fast panel without waiting for all probes.
    auto never = std::make_shared<fakepanel::Gate>();
    slow.on("GET", "/api/v1/guest/comm/config", Answer::data({{"who", "slow"}}).until(never));
    fast.on("GET", "/api/v1/guest/comm/config", Answer::data({{"who", "fast"}, {"is_email_verify", 1}}));
    broken.on("GET", "/api/v1/guest/comm/config", Answer::text("down", 500));
    // The list mixes a line break with a comma and a space, and ends its addresses with no slash,
    // one or two. The same slow address comes from the fallback with a slash, so both have to be
    // normalized before they can be recognised as one.
    lists.on("GET", "/list.txt", Answer::text(broken.url() + "/\n" + fast.url() + "//, " + slow.url()));
    setCfg("fallback_api", slow.url() + "/");
    setCfg("oss_api_list", lists.url() + "/list.txt");

    const auto base = runTask(initApi());
    ASSERT_TRUE(base);
    // Compared with the plain address: the two slashes from the list must not reach the base.
    EXPECT_EQ(*base, qs(fast.url()));
    EXPECT_EQ(PanelSession::instance().apiBase(), qs(fast.url()));
    EXPECT_EQ(remoteConfig()["who"], "fast");
    // The fallback and the list both name the slow panel: probed at most once (the win
    // may cancel its probe before it arrives).
    EXPECT_LE(slow.count("GET", "/api/v1/guest/comm/config"), 1u);
    // The route is sealed in the background; the exit waits for it.
    runTask(routeCacheSaved());
    ASSERT_TRUE(platform::Preferences::getString("api_route_cache"));
    EXPECT_TRUE(platform::Preferences::getString("api_route_cache")->startsWith("f1:"));

    // A new process: nothing in memory, the site configuration partly overwritten.
    resetRequestStateForTesting();
    // Puts a wrong value where the cached one belongs, so that "fast" afterwards can only come
    // from the restored route.
    updateRemoteConfig({{"who", "stale"}});
    // The counters start again from zero, which lets the last line prove that restoring asked
    // nobody.
    for (auto *p : {&slow, &fast, &broken, &lists}) p->clearRequests();
    EXPECT_TRUE(runTask(restoreApiRoute()));
    EXPECT_EQ(PanelSession::instance().apiBase(), qs(fast.url()));
    EXPECT_EQ(remoteConfig()["who"], "fast");
    EXPECT_EQ(slow.count() + fast.count() + broken.count() + lists.count(), 0u);
}

TEST_F(DiscoveryTest, ChangedSourcesDiscardTheCachedRoute) {
    FakePanel panel;
    serveConfig(panel);
    setCfg("fallback_api", panel.url());
    ASSERT_TRUE(runTask(initApi()));
    runTask(routeCacheSaved());
    ASSERT_TRUE(platform::Preferences::getString("api_route_cache"));

    // Same sources: restored. Another secret, prefix or list: discarded and removed.
    for (const char *key : {"api_secret", "oss_api_list", "api_prefix"}) {
        resetRequestStateForTesting();
        // First the unchanged sources must restore the route; otherwise the refusal below could
        // have another cause. The reset after it empties the base again, so that a base left in
        // memory is not taken for a restored one.
        ASSERT_TRUE(runTask(restoreApiRoute())) << key;
        resetRequestStateForTesting();
        const QString before = apiSourceFingerprint();
        setCfg(key, QStringLiteral("changed"));
        EXPECT_NE(apiSourceFingerprint(), before);
        EXPECT_FALSE(runTask(restoreApiRoute())) << key;
        EXPECT_FALSE(PanelSession::instance().apiBase());
        EXPECT_FALSE(platform::Preferences::getString("api_route_cache")) << key;
        // Back to the original value and cache the route again.
        setCfg(key, key == std::string("api_prefix") ? QStringLiteral("api/v1/") : QString());
        // The refused restore removed the stored route, so it is found and saved again here for
        // the next key.
        ASSERT_TRUE(runTask(initApi()));
        runTask(routeCacheSaved());
    }
}

TEST_F(DiscoveryTest, UnreadableRouteCacheIsKeptAndIgnored) {
    platform::Preferences::setString("api_route_cache", "f1:not-base64!");
    EXPECT_FALSE(runTask(restoreApiRoute()));
    EXPECT_FALSE(PanelSession::instance().apiBase());
    // Unlike a route whose sources changed, one that cannot be read stays stored as it was.
    EXPECT_EQ(platform::Preferences::getString("api_route_cache"), QStringLiteral("f1:not-base64!"));
}

TEST_F(DiscoveryTest, NoSourcesSettlesAtOnceAndTheCooldownRefusesUnforcedRuns) {
    // With no source configured there is nothing to probe, but the run still starts the cooldown
    // that the next lines depend on.
    EXPECT_FALSE(runTask(initApi()));
    FakePanel panel;
    serveConfig(panel);
    setCfg("fallback_api", panel.url());
    // Within the cooldown an unforced run answers null without a request...
    EXPECT_FALSE(runTask(discoverApiBase(false)));
    EXPECT_EQ(panel.count(), 0u);
    // ...a forced one runs.
    EXPECT_EQ(runTask(initApi()), qs(panel.url()));
    EXPECT_EQ(panel.count(), 1u);
}

TEST_F(DiscoveryTest, ConcurrentCallersShareOneRun) {
    FakePanel panel;
    // The delay keeps the first run going while the other two callers arrive. Forced and unforced
    // calls both join it, so the panel counts one request for three answers.
    panel.on("GET", "/api/v1/guest/comm/config", Answer::data({{"a", 1}}).after(100ms));
    setCfg("fallback_api", panel.url());
    auto a = initApi();
    auto b = discoverApiBase(false);
    auto c = initApi();
    EXPECT_EQ(runTask(std::move(a)), qs(panel.url()));
    EXPECT_EQ(runTask(std::move(b)), qs(panel.url()));
    EXPECT_EQ(runTask(std::move(c)), qs(panel.url()));
    EXPECT_EQ(panel.count(), 1u);
}

TEST_F(DiscoveryTest, TxtRecordsOverStaggeredResolvers) {
    FakePanel panel, resolvers;
    serveConfig(panel, {{"via", "txt"}});
    setCfg("api_encrypt", QStringLiteral("true"));
    setCfg("api_secret", QStringLiteral("list-secret"));
    // A record quoted twice, its content encrypted, listing a non-web address too.
    const std::string record = "\"\"" + FakePanel::encrypt("[\"ftp://127.0.0.1:1\", 7, \"" + panel.url() + "/\"]", "list-secret") + "\"\"";
    resolvers.on("GET", "/r0", Answer::text("busy", 503));
    resolvers.on("GET", "/r1", Answer::text(txtAnswer({record}).dump(), 200, "application/dns-json"));
    resolvers.on("GET", "/r4", Answer::text(txtAnswer({"\"http://127.0.0.1:1\""}).dump(), 200, "application/dns-json"));
    QStringList urls;
    // Five resolvers are named, but only r0, r1 and r4 are given answers here. The first is busy,
    // so the result has to come from the second.
    for (int i = 0; i < 5; ++i) urls << qs(resolvers.url()) + QStringLiteral("/r%1").arg(i);
    setCfg("doh_resolvers", urls.join(","));
    // The blanks and the trailing comma must leave one name; the query checked below shows it
    // trimmed.
    setCfg("dns_api_list", QStringLiteral(" cands.example.test ,"));
    // The probe answer comes encrypted too.
    panel.setSecret("list-secret");

    // The resolvers start a second apart on the clock, until an answer is found.
    EXPECT_EQ(clock.run(initApi()), qs(panel.url()));
    EXPECT_EQ(remoteConfig()["via"], "txt");
    const auto q = resolvers.requests("GET", "/r1");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].query, "name=cands.example.test&type=TXT");
    EXPECT_EQ(q[0].header("Accept"), "application/dns-json");
    // The last resolver would only have started after an answer was found.
    EXPECT_EQ(resolvers.count("GET", "/r4"), 0u);
}

// With API encryption configured only sealed answers count: a planted panel named by a
// plain candidate list or TXT record is never asked, and one that answers its probe in
// plain text never wins the route (nor, with it, the sign-in).
TEST_F(DiscoveryTest, WithEncryptionOnlySealedListsAndAnswersCount) {
    const std::string secret = "api-secret";
    FakePanel real, planted, lists, resolvers;
    serveConfig(real, {{"who", "real"}});
    real.setSecret(secret);
    serveConfig(planted, {{"who", "planted"}});
    setCfg("api_encrypt", QStringLiteral("true"));
    setCfg("api_secret", qs(secret));
    lists.on("GET", "/plain", Answer::text("[\"" + planted.url() + "\"]"));
    lists.on("GET", "/sealed", Answer::text(FakePanel::encrypt("[\"" + real.url() + "\"]", secret)));
    resolvers.on("GET", "/r0", Answer::text(txtAnswer({"\"" + planted.url() + "\""}).dump(), 200, "application/dns-json"));
    setCfg("doh_resolvers", qs(resolvers.url()) + QStringLiteral("/r0"));
    setCfg("dns_api_list", QStringLiteral("cands.example.test"));
    setCfg("oss_api_list", qs(lists.url()) + QStringLiteral("/plain"));
    EXPECT_FALSE(runTask(initApi()));
    EXPECT_EQ(planted.count(), 0u);
    // The resolver was asked, so its record did arrive and was turned down for being plain;
    // without this line the planted panel might be unasked simply because nothing was fetched.
    EXPECT_EQ(resolvers.count("GET", "/r0"), 1u);

    // The fallback comes from the configuration itself and needs no seal, so the panel is probed
    // once. Its plain answer is then refused, and no base is set.
    setCfg("fallback_api", qs(planted.url()));
    EXPECT_FALSE(runTask(initApi()));
    EXPECT_EQ(planted.count(), 1u);
    EXPECT_FALSE(PanelSession::instance().apiBase());

    // The planted panel is still the fallback and may be probed as well, but the sealed answer of
    // the real one takes the route.
    setCfg("oss_api_list", qs(lists.url()) + QStringLiteral("/sealed"));
    EXPECT_EQ(runTask(initApi()), qs(real.url()));
    EXPECT_EQ(remoteConfig()["who"], "real");
}

TEST_F(DiscoveryTest, ABaseNamedBySeveralSourcesIsProbedOnce) {
    FakePanel down, lists;
    // This panel fails its probe, so no win can cancel a probe early and the count is exact. Its
    // address is named four times: by the fallback, once in /a and twice in /b.
    down.on("GET", "/api/v1/guest/comm/config", Answer::text("down", 500));
    lists.on("GET", "/a", Answer::text("[\"" + down.url() + "/\"]"));
    lists.on("GET", "/b", Answer::text(down.url() + "\n" + down.url()));
    setCfg("fallback_api", down.url());
    setCfg("oss_api_list", lists.url() + "/a," + lists.url() + "/b");
    EXPECT_FALSE(runTask(initApi()));
    EXPECT_EQ(down.count("GET", "/api/v1/guest/comm/config"), 1u);
    EXPECT_EQ(lists.count(), 2u);
}

TEST_F(DiscoveryTest, ProbeAnswerWithoutDataObjectStillWins) {
    FakePanel panel;
    // The data is a text, not an object, so the site configuration is taken from the top level of
    // the answer, where plain_site stands.
    panel.on("GET", "/api/v1/guest/comm/config", Answer::json({{"data", "text"}, {"plain_site", true}}));
    setCfg("fallback_api", panel.url());
    EXPECT_TRUE(runTask(initApi()));
    EXPECT_EQ(remoteConfig()["plain_site"], true);
}

TEST_F(DiscoveryTest, OnlyWebAddressesAreProbed) {
    FakePanel lists;
    lists.on("GET", "/l", Answer::text("[\"file:///etc/passwd\", \"javascript:alert(1)\", \"127.0.0.1:9\"]"));
    setCfg("oss_api_list", lists.url() + "/l");
    EXPECT_FALSE(runTask(initApi()));
    // A JSON list drops numbers and empty entries and trims blanks and slashes. Otherwise the text
    // is split at commas and line breaks. Neither form checks the scheme: "a" passes here, and
    // addresses that are not web addresses are left out later.
    EXPECT_EQ(parseUrlList("[\" a/ \", 3, \"\", \"b//\"]"), (QStringList{"a", "b"}));
    EXPECT_EQ(parseUrlList(" x/,,y\r\n\nz "), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(splitConfigList(std::nullopt), QStringList());
    EXPECT_EQ(normalizeUrl("  http://h/p///  "), "http://h/p");
}

TEST_F(DiscoveryTest, RefreshKeepsTheBaseWhenRediscoveryFindsNothing) {
    FakePanel panel;
    serveConfig(panel, {{"refreshed", 1}});
    // The base is set directly and no source is configured, so when the refresh fails, a new
    // discovery has no candidate. The base in use must survive that, since it may answer again
    // later.
    PanelSession::instance().setApiBase(qs(panel.url()));
    EXPECT_TRUE(runTask(refreshSiteConfig()));
    EXPECT_EQ(remoteConfig()["refreshed"], 1);
    runTask(routeCacheSaved());
    ASSERT_TRUE(platform::Preferences::getString("api_route_cache"));

    panel.on("GET", "/api/v1/guest/comm/config", Answer::text("down", 503));
    EXPECT_FALSE(runTask(refreshSiteConfig()));
    EXPECT_EQ(PanelSession::instance().apiBase(), qs(panel.url()));

    enterOfflineMode();
    // Cleared after going offline, so that the count shows that a refresh in this mode sends
    // nothing.
    panel.clearRequests();
    EXPECT_FALSE(runTask(refreshSiteConfig()));
    EXPECT_EQ(panel.count(), 0u);
}

TEST_F(DiscoveryTest, HttpsCandidateWinsOnlyWithATrustedCertificate) {
    FakePanel panel(fakepanel::Options{.tls = true});
    serveConfig(panel, {{"tls_site", 1}});
    setCfg("fallback_api", panel.url());
    // Removes a value that the surrounding environment may have set. Without the extra certificate
    // the handshake fails, and the count stays 0 because no HTTP request gets through.
    qunsetenv("QELM_EXTRA_CA_FILE");
    EXPECT_FALSE(runTask(initApi()));
    EXPECT_EQ(panel.count(), 0u);

    qputenv("QELM_EXTRA_CA_FILE", QByteArray::fromStdString(panel.caFile()));
    const auto base = runTask(initApi());
    // Unset before the expectations, so the variable does not reach later tests whatever they
    // find.
    qunsetenv("QELM_EXTRA_CA_FILE");
    EXPECT_EQ(base, qs(panel.url()));
    EXPECT_EQ(remoteConfig()["tls_site"], 1);
}
