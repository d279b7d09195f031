/*
 * Writes preferences through the untyped static calls, reopens the same file, and checks what
 * comes back through those calls and through the typed keys in prefs. The static calls work on one
 * current file, which useFileForTesting selects and reopens. Reading a key as another kind than
 * the one stored gives nothing, and a typed key then answers with its fallback. The last test
 * looks at the permission bits of the file itself.
 */
#include "platform/preferences.h"
#include "preference_keys.h"
#include "support/test_env.h"

#include <QFile>

#include <sys/stat.h>

using platform::Preferences;

class PreferencesTest : public AppTest {};

TEST_F(PreferencesTest, KeepsKindsAcrossReopening) {
    // The text "true" is chosen because it looks like a boolean: after reopening it must still be
    // a string, and getBool must give nothing for it.
    Preferences::setString("auth_token", "true");
    Preferences::setBool("allow_lan", true);
    // Too large for 32 bits, so a narrowing anywhere on the way to the file or back would show.
    Preferences::setInt("offline_cache_saved_at", 1700000000123LL);
    Preferences::setStringList("popup_notices_seen", {"7"});
    Preferences::useFileForTesting(Preferences::filePath()); // drops the cached handle

    EXPECT_EQ(Preferences::getString("auth_token"), QStringLiteral("true"));
    EXPECT_FALSE(Preferences::getBool("auth_token").has_value());
    EXPECT_EQ(Preferences::getBool("allow_lan"), true);
    EXPECT_EQ(Preferences::getInt("offline_cache_saved_at"), 1700000000123LL);
    EXPECT_EQ(Preferences::getStringList("popup_notices_seen"), QStringList{"7"});
    // A missing key is an empty optional, which callers can tell from a stored empty string.
    EXPECT_FALSE(Preferences::getString("missing").has_value());

    EXPECT_TRUE(Preferences::containsKey("allow_lan"));
    Preferences::remove("allow_lan");
    EXPECT_FALSE(Preferences::containsKey("allow_lan"));
}

TEST_F(PreferencesTest, EachTestHasItsOwnFile) {
    // The test above wrote auth_token, so finding it here would mean that the two share a file.
    EXPECT_FALSE(Preferences::containsKey("auth_token"));
    EXPECT_TRUE(Preferences::filePath().startsWith(env.path()));
}

// Every key keeps the name and stored form that earlier versions wrote: a file written
// through the untyped calls reads back through the typed keys.
TEST_F(PreferencesTest, TypedKeysReadWhatEarlierVersionsStored) {
    // The names are spelled out here instead of taken from the typed keys. If a key in prefs were
    // renamed, its read below would fail; in use, the value stored under the old name would no
    // longer be found.
    Preferences::setString("auth_token", "tok");
    Preferences::setString("api_route_cache", "f1:abc");
    Preferences::setString("theme_mode", "dark");
    Preferences::setString("locale", "ja");
    Preferences::setString("offline_cache_hash", "00ff");
    Preferences::setInt("offline_cache_saved_at", 1700000000123LL);
    Preferences::setString("custom_chain_proxies", "[]");
    Preferences::setString("custom_routing_rules", "[{}]");
    Preferences::setBool("allow_lan", true);
    Preferences::setString("clash_mode", "global");
    Preferences::setString("selected_node", "HK 01");
    Preferences::setStringList("cached_node_tags", {"HK 01", "JP 02"});
    Preferences::setStringList("popup_notices_seen", {"7"});
    Preferences::setBool("daemon_prompt_declined", true);
    Preferences::setString("mac_dns_backup", "{}");
    Preferences::setString("last_exit_report", "{}");
    // Drops the cached handle, so the reads below get what reached the file and not values still
    // held in memory.
    Preferences::useFileForTesting(Preferences::filePath());

    // read() gives an optional without applying the fallback, so a key that finds nothing fails
    // its comparison instead of passing on a default.
    EXPECT_EQ(prefs::authToken.read(), QStringLiteral("tok"));
    EXPECT_EQ(prefs::apiRouteCache.read(), QStringLiteral("f1:abc"));
    EXPECT_EQ(prefs::themeMode.read(), QStringLiteral("dark"));
    EXPECT_EQ(prefs::locale.read(), QStringLiteral("ja"));
    EXPECT_EQ(prefs::offlineCacheHash.read(), QStringLiteral("00ff"));
    EXPECT_EQ(prefs::offlineCacheSavedAt.read(), 1700000000123LL);
    EXPECT_EQ(prefs::customChainProxies.read(), QStringLiteral("[]"));
    EXPECT_EQ(prefs::customRoutingRules.read(), QStringLiteral("[{}]"));
    EXPECT_EQ(prefs::allowLan.read(), true);
    EXPECT_EQ(prefs::clashMode.read(), QStringLiteral("global"));
    EXPECT_EQ(prefs::selectedNode.read(), QStringLiteral("HK 01"));
    EXPECT_EQ(prefs::cachedNodeTags.read(), QStringList({"HK 01", "JP 02"}));
    EXPECT_EQ(prefs::popupNoticesSeen.read(), QStringList{"7"});
    EXPECT_EQ(prefs::daemonPromptDeclined.read(), true);
    EXPECT_EQ(prefs::macDnsBackup.read(), QStringLiteral("{}"));
    EXPECT_EQ(prefs::lastExitReport.read(), QStringLiteral("{}"));
}

TEST_F(PreferencesTest, ATypedKeyGivesItsFallbackForNothingOrAnotherKind) {
    // Nothing is stored yet: get() gives the fallback, false, and exists() tells that it is only
    // that.
    EXPECT_FALSE(prefs::allowLan.get());
    EXPECT_FALSE(prefs::allowLan.exists());
    Preferences::setString("allow_lan", "true"); // a text, not a boolean
    EXPECT_FALSE(prefs::allowLan.read().has_value());
    EXPECT_FALSE(prefs::allowLan.get());
    // exists() looks at the name alone, so it holds even though the stored text can't be read as a
    // boolean.
    EXPECT_TRUE(prefs::allowLan.exists());

    // The fallback 5 is not written by reading it: get() gives 5, then set(9) stores 9 where the
    // untyped getInt finds it, and after remove() get() gives 5 again.
    const platform::PrefKey<qint64> counted{"counted", 5};
    EXPECT_EQ(counted.get(), 5);
    ASSERT_TRUE(counted.set(9));
    EXPECT_EQ(Preferences::getInt("counted"), 9);
    ASSERT_TRUE(counted.remove());
    EXPECT_EQ(counted.get(), 5);
}

// The file holds the cached API route: owner only, also when an older one was not.
TEST_F(PreferencesTest, TheFileIsReadableByItsOwnerOnly) {
    // The word struct is needed, as a function named stat exists too.
    struct stat st {};
    Preferences::setString("api_route_cache", "f1:abc");
    ASSERT_EQ(::stat(QFile::encodeName(Preferences::filePath()).constData(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, and 0600 is read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ::chmod(QFile::encodeName(Preferences::filePath()).constData(), 0644);
    Preferences::useFileForTesting(Preferences::filePath());
    // Tightening the permissions must not cost the content, so the value written before the chmod
    // is read back first.
    EXPECT_EQ(Preferences::getString("api_route_cache"), QStringLiteral("f1:abc"));
    // The mode is checked after both a reopening and a new write, so the test does not pin down
    // which of the two restores 0600.
    Preferences::setString("theme_mode", "dark");
    ASSERT_EQ(::stat(QFile::encodeName(Preferences::filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
