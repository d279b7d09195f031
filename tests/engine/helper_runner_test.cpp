// In enhanced mode the privileged helper runs the core when it answers protocol 1.

#include "engine_fixture.h"
#include "support/engine_support.h"

#include "daemonclient/fake_helper_socket.h"

#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_service.h"

#include <QDir>
#include <QFileInfo>

using json = nlohmann::json;
using namespace std::chrono_literals;

// Puts a scripted helper socket beside the host, so a test can tell from helper->requests and
// host->calls which of the two was asked to run the core.
class HelperRunnerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The system root is moved into the temporary folder before the socket path is asked for,
        // and its run directory is made before the helper listens.
        qputenv("QELM_SYSTEM_ROOT", (env.path() + "/root").toUtf8());
        QDir().mkpath(env.path() + "/root/var/run");
        SingboxDaemon::resetForTesting();
        helper = std::make_unique<FakeHelperSocket>(SingboxDaemon::_socketPath());
        helper->responder = [this](const QByteArray &line) -> std::optional<QByteArray> {
            const json req = json::parse(line.toStdString());
            const std::string cmd = req.value("cmd", "");
            if (cmd == "version") return QByteArray(R"({"ok":true,"protocol":1,"coreSize":0})");
            // Read when the request arrives, so a test may change startReply after SetUp and still
            // get its own answer.
            if (cmd == "start") return startReply;
            if (cmd == "status") return QByteArray(R"({"ok":true,"running":true})");
            if (cmd == "stop") return QByteArray(R"({"ok":true,"graceful":true})");
            return QByteArray(R"({"ok":true})");
        };
        ASSERT_TRUE(helper->listen());
    }
    void TearDown() override {
        // The helper goes before the base TearDown, so the final stop there deals with the host's
        // core alone.
        helper.reset();
        SingboxDaemon::resetForTesting();
        qunsetenv("QELM_SYSTEM_ROOT");
        EngineTest::TearDown();
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto &r : helper->requests) out.push_back(json::parse(r.toStdString()).value("cmd", ""));
        return out;
    }

    std::unique_ptr<FakeHelperSocket> helper;
    QByteArray startReply = R"({"ok":true})";
};

TEST_F(HelperRunnerTest, TunConnectStartsThroughTheHelperAndStopAsksBoth) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), true));
    // The core was imported through the host, yet the host must not have been asked to start it.
    EXPECT_TRUE(host->callsOf("start").empty());
    EXPECT_TRUE(runningCore().viaHelper);
    bool sawStart = false;
    for (const auto &r : helper->requests) {
        const json req = json::parse(r.toStdString());
        if (req.value("cmd", "") == "start") {
            sawStart = true;
            EXPECT_EQ(req.value("config", ""), (supportPath() + "/config.json.tmp").toStdString());
        }
    }
    EXPECT_TRUE(sawStart);
    // Liveness came from the helper, not the host.
    EXPECT_TRUE(host->callsOf("isRunning").empty());
    EXPECT_TRUE(logged("[SingboxService] isRunning=true (daemon)"));

    runEngine(SingboxService::stop());
    EXPECT_FALSE(runningCore().viaHelper);
    // The stop has to reach both ends: the helper, which ran the core, and the host exactly once,
    // though it started nothing.
    const auto cmds = commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "stop"), cmds.end());
    EXPECT_EQ(host->callsOf("stop").size(), 1u);
}

TEST_F(HelperRunnerTest, AFailedHelperStartIsNotRetriedThroughTheHost) {
    installAssetCore();
    importCore();
    // Set after the import and before the connect, so the first start request already meets the
    // refusal.
    startReply = R"({"ok":false,"error":"core exited: bad"})";
    try {
        runEngine(SingboxService::connectWithNodes(sampleNodes(), true));
        FAIL() << "expected start_failed_detail";
    } catch (const SingboxError &e) {
        // The helper's own error text must arrive inside the translated message, not be replaced
        // by a general one.
        EXPECT_EQ(e.message(), translate("singbox.start_failed_detail", {"core exited: bad"}));
    }
    EXPECT_TRUE(host->callsOf("start").empty());
}

// Drill: the helper dies while it runs the core in enhanced mode. The engine stops
// counting on it at once (no hang), a stop still ends cleanly, and the saved
// configuration stays.
TEST_F(HelperRunnerTest, AHelperDyingInEnhancedModeLeavesACleanStopAndTheConfiguration) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), true));
    ASSERT_TRUE(runningCore().viaHelper);
    ASSERT_TRUE(runEngine(SingboxService::isRunning()));

    // Destroying the socket object stands for the helper's death; the engine gets no notice and
    // has to find out at its next question.
    helper.reset();
    // Measured on the stepped clock, so the 10 s limit covers the program's own waits and not how
    // fast the test machine is.
    const auto before = clock.now();
    EXPECT_FALSE(runEngine(SingboxService::isRunning()));
    EXPECT_NO_THROW(runEngine(SingboxService::stop()));
    EXPECT_LT(clock.now() - before, 10s);
    EXPECT_FALSE(runEngine(SingboxService::isRunning()));
    EXPECT_TRUE(QFileInfo::exists(supportPath() + "/config.json"));
}
