#include "platform/preferences.h"
#include "support/test_env.h"

using platform::Preferences;

class PreferencesTest : public AppTest {};

TEST_F(PreferencesTest, KeepsKindsAcrossReopening) {
    Preferences::setString("auth_token", "true");
    Preferences::setBool("allow_lan", true);
    Preferences::setInt("offline_cache_saved_at", 1700000000123LL);
    Preferences::setStringList("popup_notices_seen", {"7"});
    Preferences::useFileForTesting(Preferences::filePath()); // drops the cached handle

    EXPECT_EQ(Preferences::getString("auth_token"), QStringLiteral("true"));
    EXPECT_FALSE(Preferences::getBool("auth_token").has_value());
    EXPECT_EQ(Preferences::getBool("allow_lan"), true);
    EXPECT_EQ(Preferences::getInt("offline_cache_saved_at"), 1700000000123LL);
    EXPECT_EQ(Preferences::getStringList("popup_notices_seen"), QStringList{"7"});
    EXPECT_FALSE(Preferences::getString("missing").has_value());

    EXPECT_TRUE(Preferences::containsKey("allow_lan"));
    Preferences::remove("allow_lan");
    EXPECT_FALSE(Preferences::containsKey("allow_lan"));
}

TEST_F(PreferencesTest, EachTestHasItsOwnFile) {
    EXPECT_FALSE(Preferences::containsKey("auth_token"));
    EXPECT_TRUE(Preferences::filePath().startsWith(env.path()));
}
