// Signing in with the store of a running application over a scripted secret service:
// none at all (the encrypted file takes over), a locked keyring (its own message, no
// token kept), and one that never answers (read as empty once the limit passed).
#include "auth_fixture.h"

#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "screens/auth/login.h"
#include "services/crypto_helper.h"
#include "services/local_cache.h"
#include "support/private_bus.h"
#include "support/scripted_secrets.h"

#include <QFile>

#include <sys/stat.h>

namespace {

using Mode = ScriptedSecretBackend::Mode;

// Signs in through the real login state and the real system credential store, with only the secret
// service behind the store replaced. Each test picks how that service behaves, then signs in or
// uses the store directly, and checks the token, the messages, the log and the file on disk.
// Set-up installs the store as the process-wide instance, which is where both sign-in and the
// token lookup reach it, so a test that needs another backend has to install its own store before
// signing in. The backend is shared with the store, so changing its mode takes effect on the
// installed store at once.
class CredentialTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        backend = std::make_shared<ScriptedSecretBackend>();
        filePath = env.path() + QStringLiteral("/support/credentials.enc");
        platform::CredentialStore::setInstance(
            std::make_shared<platform::SystemCredentialStore>(backend, filePath, localFormatCredentialFile()));
        panel.on("POST", "/api/v1/passport/auth/login", Answer::data({{"auth_data", "tok-123"}}));
    }

    void login() {
        state = std::make_unique<LoginScreenState>();
        toasts.watch(state.get());
        QObject::connect(state.get(), &LoginScreenState::signedIn, state.get(), [this] { ++signedIn; });
        state->setEmail(QStringLiteral("user@example.com"));
        state->setPassword(QStringLiteral("secret"));
        runTask(state->handleLogin());
    }

    // The token as a fresh start reads it.
    std::optional<QString> tokenAfterRestart() {
        // Forgetting the request state held in memory forces the next lookup to go to the store.
        // Without this, a token that was never saved could still be found.
        resetRequestStateForTesting();
        return runTask(getAuthToken());
    }

    std::shared_ptr<ScriptedSecretBackend> backend;
    QString filePath;
    std::unique_ptr<LoginScreenState> state;
    ToastLog toasts;
    int signedIn = 0;
};

TEST_F(CredentialTest, WithoutASecretServiceSignInKeepsTheTokenInAnEncryptedFileOnlyTheUserCanRead) {
    backend->mode = Mode::noService;
    login();
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(toasts.size(), 0u);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(filePath).constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type: 0600 means read and write for
    // the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString sealed = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(sealed.startsWith(QStringLiteral("f1:")));
    EXPECT_FALSE(sealed.contains(QStringLiteral("tok-123")));
    // Decrypting with the bundle id shows that the content can be recovered and is a JSON object
    // holding just the token.
    const QString plain = CryptoHelper::decryptLocal(sealed, platform::AppPaths::bundleId());
    EXPECT_EQ(nlohmann::json::parse(plain.toStdString()), nlohmann::json({{"auth_token", "tok-123"}}));

    EXPECT_EQ(tokenAfterRestart(), QStringLiteral("tok-123"));
    // One clear line, however often the file is used.
    EXPECT_EQ(logLines(QStringLiteral("\\[Credentials\\] no secret service on this system: secrets are kept obscured in "
                                      ".*credentials\\.enc, readable only by this user$"))
                  .size(),
              1);
}

TEST_F(CredentialTest, ALockedKeyringRefusesSignInWithItsOwnMessageAndKeepsNoToken) {
    backend->mode = Mode::locked;
    login();
    EXPECT_EQ(signedIn, 0);
    // A refused sign-in also has to end the busy state, or the form would stay locked.
    EXPECT_FALSE(state->busy());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("auth.token_store_failed")));
    EXPECT_FALSE(toasts.has(ToastKind::error, tr("auth.login_check_credentials")));
    EXPECT_FALSE(runTask(getAuthToken())) << "no token in memory that was not stored";
    EXPECT_FALSE(QFile::exists(filePath)) << "a keyring that exists is not bypassed";
    EXPECT_EQ(logLines(QStringLiteral("\\[Credentials\\] storing a secret failed: locked or refused \\(the collection is locked\\)$")).size(), 1);
}

TEST_F(CredentialTest, AKeyringThatNeverAnswersReadsAsEmptyOnceTheLimitPassed) {
    backend->mode = Mode::silent;
    Running<std::optional<QString>> read(getAuthToken());
    const auto limit = platform::durations::credentialReadTimeout();
    // The limit has to be waiting on the stepped clock before time moves, or the advance would
    // pass before it was set.
    waitUntil([&] { return clock.isWaiting(limit, SteppedClock::Kind::limit); });
    // One millisecond before the limit the read must still be open; the next one ends it with no
    // value.
    clock.advance(limit - 1ms);
    EXPECT_FALSE(read.over());
    clock.advance(1ms);
    EXPECT_FALSE(read.result());
    EXPECT_EQ(logLines(QStringLiteral("\\[Credentials\\] the secret service did not answer within \\d+ ms; read as empty$")).size(), 1);
}

TEST_F(CredentialTest, ASecretKeptInTheFileIsFoundLaterAndDroppedOnceTheServiceHoldsIt) {
    auto &store = platform::CredentialStore::instance();
    // With no service the write succeeds by going to the file.
    backend->mode = Mode::noService;
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("in file"))));

    // The service appears in a later session.
    backend->mode = Mode::working;
    // The working service does not hold this key, so the value has to come from the file.
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), QStringLiteral("in file"));
    ASSERT_TRUE(runTask(store.write(QStringLiteral("k"), QStringLiteral("in service"))));
    EXPECT_EQ(backend->items.value(QStringLiteral("k")), QStringLiteral("in service"));
    EXPECT_FALSE(QFile::exists(filePath)) << "no stale copy stays behind";

    // The file is already gone, so the read after this shows that the service's copy was removed
    // too.
    ASSERT_TRUE(runTask(store.remove(QStringLiteral("k"))));
    EXPECT_FALSE(runTask(store.read(QStringLiteral("k"))));
}

TEST_F(CredentialTest, ASessionBusWithoutASecretServiceMeansTheFile) {
    // A bus of its own with no secret service on it, running or startable.
    PrivateBus bus;
    ASSERT_TRUE(bus.running());
    bus.connect(QStringLiteral("no-secrets"));
    // The connection name is the one given to bus.connect above, which ties this real backend to
    // the private bus and not to the user's own session.
    auto keychain = std::make_shared<platform::KeychainBackend>(QStringLiteral("qelm-test"), QStringLiteral("no-secrets"));
    platform::CredentialStore::setInstance(
        std::make_shared<platform::SystemCredentialStore>(keychain, filePath, localFormatCredentialFile()));
    // Checked on the backend itself first: the file is used because the status is noService, not
    // because of some other failure.
    EXPECT_EQ(runTask(keychain->read(QStringLiteral("auth_token"))).status, platform::SecretStatus::noService);
    login();
    EXPECT_EQ(signedIn, 1);
    EXPECT_TRUE(QFile::exists(filePath));
    EXPECT_EQ(tokenAfterRestart(), QStringLiteral("tok-123"));
}

} // namespace
