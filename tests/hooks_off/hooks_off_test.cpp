// A build without QELM_TEST_HOOKS, as a user runs it: the platform layer and the
// helper's overrides compiled without the option, every test variable set. None of
// them changes anything.
#include "panel/fake_panel.h"
#include "platform/app_paths.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "platform/test_hooks.h"
#include "support/test_env.h"

#include "paths.h"
#include "state.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

// The first test asks for an override under each of these names. All but QELM_EXTRA_CA_FILE get
// their value in setTestVariables; that one is set in the second test, since its value is the path
// of the running fake panel's CA file.
const char *const kVariables[] = {"QELM_CONFIG",            "QELM_EXTRA_CA_FILE",     "QELM_CREDENTIAL_STORE",
                                  "QELM_ASSETS_DIR",        "QELM_SYSTEM_ROOT",       "QELM_HELPER_TIME_SCALE",
                                  "QELM_PROCESS_SCAN_TOOL", "QELM_FIRST_FRAME"};

// Values a test build would follow.
void setTestVariables() {
    qputenv("QELM_CONFIG", QByteArray(QELM_SOURCE_DIR "/app/config/defaults.json"));
    qputenv("QELM_CREDENTIAL_STORE", "memory");
    qputenv("QELM_ASSETS_DIR", "/tmp/qelm-assets-from-the-environment");
    qputenv("QELM_SYSTEM_ROOT", "/tmp/qelm-root-from-the-environment");
    qputenv("QELM_HELPER_TIME_SCALE", "0.25");
    qputenv("QELM_PROCESS_SCAN_TOOL", "1");
    qputenv("QELM_FIRST_FRAME", "exit");
}

} // namespace

TEST(WithoutTestHooks, NoVariableIsTakenFromTheEnvironment) {
    EXPECT_FALSE(platform::testHooksEnabled());
    for (const char *name : kVariables) {
        EXPECT_FALSE(platform::testOverride(name).has_value()) << name;
    }
    EXPECT_NE(platform::AppPaths::assetsDirectory(), qEnvironmentVariable("QELM_ASSETS_DIR"));
    // The cast of the address gives null for a store of another class instead of throwing, so this
    // holds whichever store is used in place of the one in memory.
    EXPECT_EQ(dynamic_cast<platform::MemoryCredentialStore *>(&platform::CredentialStore::instance()), nullptr);
    EXPECT_EQ(rw::systemRoot(), "");
    // The environment says 0.25, so a helper that followed it would answer 0.25 here.
    EXPECT_EQ(rw::timeScale(), 1.0);
}

TEST(WithoutTestHooks, AnExtraCertificateAuthorityIsNotTrusted) {
    fakepanel::FakePanel panel(fakepanel::Options{.tls = true});
    panel.on("GET", "/ok", fakepanel::Answer::data("tls"));
    // Set before the client is created, so that a client reading the variable at its creation
    // would find it.
    qputenv("QELM_EXTRA_CA_FILE", QByteArray::fromStdString(panel.caFile()));
    // Stays empty if the request succeeds, so the comparison below fails on a success as well as
    // on a failure of another kind.
    std::optional<platform::http::FailureKind> kind;
    try {
        runTask(platform::http::HttpClient::create()->get(QString::fromStdString(panel.url()) + QStringLiteral("/ok")));
    } catch (const platform::http::HttpFailure &f) {
        kind = f.kind;
    }
    EXPECT_EQ(kind, platform::http::FailureKind::badCertificate);
    // The certificate is refused during the handshake, before the request is sent, so the panel
    // has counted none.
    EXPECT_EQ(panel.count("GET", "/ok"), 0u);
}

int main(int argc, char **argv) {
    // Set before anything reads them: some are read once per process.
    setTestVariables();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
