// The credential store against a real secret service: gnome-keyring-daemon in the
// private session, its login keyring unlocked.

#include "session_support.h"

#include "models/chain_proxy.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "preference_keys.h"
#include "screens/auth/login.h"
#include "services/request.h"
#include "support/screen_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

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
    EXPECT_TRUE(session::keyringHolds(prefs::authToken.key())) << session::loginItemAttributes().join('\n').toStdString();
    // A new start reads it back from the keyring.
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), token);

    const auto saved = runTask(ChainProxyStore::save({chained(QStringLiteral("s3cret pass"))}));
    const QString key = ChainProxyStore::passwordKey(saved[0].stored.secretId);
    EXPECT_TRUE(session::keyringHolds(key));
    EXPECT_FALSE(prefs::customChainProxies.read().value_or(QString()).contains("s3cret"));
    const auto loaded = runTask(ChainProxyStore::load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].password, QStringLiteral("s3cret pass"));

    runTask(clearAuthToken());
    runTask(ChainProxyStore::save({chained(QString())}));
    EXPECT_FALSE(session::keyringHolds(prefs::authToken.key()));
    EXPECT_FALSE(session::keyringHolds(key));
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    // Removing what is gone already is no failure.
    EXPECT_NO_THROW(runTask(clearAuthToken()));
}

TEST_F(RealKeyring, AnOldPreferenceTokenMovesIntoTheKeyringAfterTheFirstScreen) {
    prefs::authToken.set(QStringLiteral("old-token"));
    // Start-up reads it as it is and touches no keyring for it...
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("old-token"));
    EXPECT_TRUE(prefs::authToken.exists());
    EXPECT_FALSE(session::keyringHolds(prefs::authToken.key()));
    // ...the move comes once the first screen is up.
    runTask(moveLegacyAuthToken());
    EXPECT_TRUE(session::keyringHolds(prefs::authToken.key()));
    EXPECT_FALSE(prefs::authToken.exists());
    // The next start finds it in the keyring alone.
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("old-token"));
    runTask(clearAuthToken());
}

// A keyring locked after the token was stored: nothing can unlock it here (no prompt
// can be shown), so the read must end within its limit and a new sign-in must fail.
class RealKeyringLocked : public RealKeyring {};

TEST_F(RealKeyringLocked, ReadsAsEmptyInTimeAndRefusesANewTokenWithoutKeepingIt) {
    runTask(saveAuthToken(QStringLiteral("before-the-lock")));
    const session::ToolRun locked = session::secretService(session::kService, QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                                           {QStringLiteral("['") + session::kLogin + QStringLiteral("']")});
    ASSERT_TRUE(locked.ok()) << locked.err.toStdString();
    ASSERT_EQ(session::property(session::kLogin, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")),
              QStringLiteral("(<true>,)"));

    resetRequestStateForTesting();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    // The refusal has its own message, and the refused token is not kept for the
    // session: what the next start could not restore is no sign-in.
    EXPECT_THROW(runTask(saveAuthToken(QStringLiteral("after-the-lock"))), TokenStorageError);
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    EXPECT_LT(clock.elapsed(), 15000);
}

// The same with a prompt that never answers (a desktop waiting for the user): the
// prompter the keyring asks for is started but never takes its bus name, so the
// keyring's answer would come only when the bus gives up starting it.
class RealKeyringPromptStalled : public RealKeyring {};

TEST_F(RealKeyringPromptStalled, AReadEndsWithinItsLimit) {
    runTask(saveAuthToken(QStringLiteral("before-the-lock")));
    const QString services = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/services");
    ASSERT_TRUE(QDir().mkpath(services));
    for (const char *name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
        QFile file(services + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".service"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Runs until the session bus goes away.
        file.write(QByteArray("[D-BUS Service]\nName=") + name + "\nExec=/usr/bin/gdbus monitor --session --dest org.freedesktop.DBus\n");
    }
    ASSERT_TRUE(session::tool(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                                        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                                        QStringLiteral("org.freedesktop.DBus.ReloadConfig")})
                    .ok());
    ASSERT_TRUE(session::secretService(session::kService, QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                                       {QStringLiteral("['") + session::kLogin + QStringLiteral("']")})
                    .ok());
    resetRequestStateForTesting();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    // The bus waits 25 s for a service to start; the read gives up long before.
    EXPECT_LT(clock.elapsed(), 15000);
}

// A keyring without a default collection (its login keyring deleted, as on a desktop
// that never made one): storing there needs a new collection, whose password prompt
// cannot be shown in this session, so the keyring refuses. Reads still work.
class RealKeyringNoDefault : public PanelScreenTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PART("QELM_KEYRING_MISSING");
        PanelScreenTest::SetUp();
        platform::CredentialStore::setInstance(nullptr);
        // Gone after the first test of the session.
        const QString none = QStringLiteral("(objectpath '/',)");
        if (session::defaultCollection() != none) {
            const session::ToolRun deleted =
                session::secretService(session::kLogin, QStringLiteral("org.freedesktop.Secret.Collection.Delete"));
            ASSERT_TRUE(deleted.ok()) << deleted.err.toStdString();
        }
        ASSERT_EQ(session::defaultCollection(), none);
        panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "tok-no-default"}}));
    }
};

TEST_F(RealKeyringNoDefault, StartUpFindsNoTokenAndSignInSaysWhyKeepingNothing) {
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);

    LoginScreenState state;
    ToastLog toasts;
    toasts.watch(&state);
    int signedIn = 0;
    QObject::connect(&state, &LoginScreenState::signedIn, &state, [&] { ++signedIn; });
    state.setEmail(QStringLiteral("user@example.com"));
    state.setPassword(QStringLiteral("secret"));
    runTask(state.handleLogin());
    EXPECT_EQ(signedIn, 0);
    EXPECT_FALSE(state.busy());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("auth.token_store_failed")));
    // Not stored, so not signed in: neither this session nor the next one has it.
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), std::nullopt);
    // The keyring exists: the fallback file is for sessions without one.
    EXPECT_FALSE(QFile::exists(platform::SystemCredentialStore::defaultFilePath()));
    // The keyring did not wait on the prompt: it cannot be shown.
    EXPECT_LT(clock.elapsed(), 15000);
}

TEST_F(RealKeyringNoDefault, AnOldPreferenceTokenStaysWhereItIsAndStillSignsIn) {
    prefs::authToken.set(QStringLiteral("old-token"));
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("old-token"));
    runTask(moveLegacyAuthToken());
    EXPECT_EQ(prefs::authToken.read(), QStringLiteral("old-token"));
    resetRequestStateForTesting();
    EXPECT_EQ(runTask(getAuthToken()), QStringLiteral("old-token"));
}
