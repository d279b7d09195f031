// The credential store against a real secret service: gnome-keyring-daemon in the
// private session, its login keyring unlocked.

#include "session_support.h"

#include "models/chain_proxy.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "services/request.h"

class RealKeyring : public AppTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PART("QELM_KEYRING_MISSING");
        // The application's own store, as a run builds it, in place of the in-memory one.
        platform::CredentialStore::setInstance(nullptr);
        resetRequestStateForTesting();
    }
    void TearDown() override { resetRequestStateForTesting(); }

    static ChainProxy chained(const QString &password) {
        ChainProxy p;
        p.name = QStringLiteral("office");
        p.server = QStringLiteral("10.0.0.7");
        p.port = 1080;
        p.username = QStringLiteral("me");
        p.password = password;
        return p;
    }
};

TEST_F(RealKeyring, TheSignInTokenAndAChainedProxyPasswordLiveInTheKeyring) {
    const QString token = QStringLiteral("token-\u00e9-7f3a");
    runTask(saveAuthToken(token));
    EXPECT_TRUE(session::keyringHolds(QStringLiteral("auth_token"))) << session::loginItemAttributes().join('\n').toStdString();
    // A new start reads it back from the keyring.
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), token);

    runTask(ChainProxyStore::save({chained(QStringLiteral("s3cret pass"))}));
    const QString key = ChainProxyStore::passwordKey(0);
    EXPECT_TRUE(session::keyringHolds(key));
    EXPECT_FALSE(platform::Preferences::getString(ChainProxyStore::kPreferenceKey).value_or(QString()).contains("s3cret"));
    const auto loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].password, QStringLiteral("s3cret pass"));

    runTask(clearAuthToken());
    runTask(ChainProxyStore::save({chained(QString())}));
    EXPECT_FALSE(session::keyringHolds(QStringLiteral("auth_token")));
    EXPECT_FALSE(session::keyringHolds(key));
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    // Removing what is gone already is no failure.
    EXPECT_NO_THROW(runTask(clearAuthToken()));
}

TEST_F(RealKeyring, AnOldPreferenceTokenMovesIntoTheKeyring) {
    platform::Preferences::setString(QStringLiteral("auth_token"), QStringLiteral("old-token"));
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("old-token"));
    EXPECT_TRUE(session::keyringHolds(QStringLiteral("auth_token")));
    EXPECT_FALSE(platform::Preferences::containsKey(QStringLiteral("auth_token")));
    // The next start finds it in the keyring alone.
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("old-token"));
    runTask(clearAuthToken());
}
