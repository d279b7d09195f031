// Connect, start, check, early-exit recovery, restart, reload and exit against the fake
// core run by the host's core child process.

#include "engine_fixture.h"
#include "support/engine_support.h"

#include "models/routing_rule.h"
#include "services/crypto_helper.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_service.h"
#include "services/traffic_monitor.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

using json = nlohmann::json;
using namespace std::chrono_literals;

TEST_F(EngineTest, ConnectChecksStartsAndRemovesThePlainFileLater) {
    installAssetCore();
    importCore();
    QStringList announced;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::coreStarted, &listener, [&] { announced << "started"; });
    QObject::connect(&EngineState::instance(), &EngineState::coreStopped, &listener, [&] { announced << "stopped"; });
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    EXPECT_EQ(announced, QStringList({"started"}));

    const QString support = supportPath();
    const QString plain = support + "/config.json.tmp";
    const QString core = support + "/core";

    // The check ran on the check copy, the host started the core on the plain file. (The
    // wrapper writes its line when it gets to run, which may be after the host's check.)
    waitUntil([&] { return coreCommandLines().size() >= 2; });
    const QStringList lines = coreCommandLines();
    EXPECT_EQ(lines[0], "check -c " + support + "/config.json.check");
    EXPECT_EQ(lines[1], "run -c " + plain);

    const auto starts = host->callsOf("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].arguments, json({{"binaryPath", core.toStdString()}, {"configPath", plain.toStdString()}}));

    // The check copy is gone; both configuration files are the owner's only (the plain
    // one as the core found it: it is removed a moment later).
    EXPECT_FALSE(QFileInfo::exists(support + "/config.json.check"));
    const auto records = coreRecords("start");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().value("config_mode", -1) & 077, 0);
    EXPECT_EQ(QFile::permissions(support + "/config.json") & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    QFile encrypted(support + "/config.json");
    ASSERT_TRUE(encrypted.open(QIODevice::ReadOnly));
    const QString encryptedText = QString::fromUtf8(encrypted.readAll());
    EXPECT_FALSE(encryptedText.contains("pw-one"));

    // The state of a successful connect.
    EXPECT_GE(runningCore().mixedPort, 12450);
    EXPECT_LE(runningCore().mixedPort, 12469);
    EXPECT_NE(runningCore().mixedPort, RunningCore::controlPortOf(runningCore().controlAddress));
    EXPECT_EQ(SingboxService::plainConfigPath, plain);
    EXPECT_FALSE(runningCore().secret.isEmpty());
    const json document = json::parse(CryptoHelper::decrypt(encryptedText, SingboxService::_getConfigKey()).toStdString());
    EXPECT_EQ(document["experimental"]["clash_api"]["secret"], runningCore().secret.toStdString());
    EXPECT_EQ(document["experimental"]["clash_api"]["external_controller"], runningCore().controlAddress.toStdString());
    EXPECT_EQ(document["inbounds"][0]["listen_port"], runningCore().mixedPort);
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));
    EXPECT_TRUE(logged("[SingboxService] connectWithNodes: 2 nodes, inbound="));

    // The core's run got the fixed environment of the host, with the legacy switch.
    EXPECT_EQ(records.back()["env"].value("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", ""), "true");

    // 3 s later the plain file is gone.
    clock.advance(platform::durations::plainConfigCleanup() - 1ms);
    EXPECT_TRUE(QFileInfo::exists(plain));
    clock.advance(1ms);
    EXPECT_FALSE(QFileInfo::exists(plain));
}

TEST_F(EngineTest, RejectedCheckRaisesTheCoresLastLineAndStartsNothing) {
    installAssetCore();
    importCore();
    qputenv("FAKE_CORE_CHECK_REJECT", "pw-two");
    try {
        runEngine(SingboxService::connectWithNodes(sampleNodes(), true));
        FAIL() << "expected SingboxConfigException";
        // (The core quoted a password of the configuration: it is masked.)
    } catch (const SingboxConfigException &e) {
        EXPECT_EQ(e.message(), "FATAL[0000] create service: rejected: ***");
        EXPECT_FALSE(e.localConfigAtFault());
        EXPECT_EQ(QString::fromUtf8(e.what()), "SingboxConfigException: FATAL[0000] create service: rejected: ***");
    }
    EXPECT_TRUE(host->callsOf("start").empty());
    EXPECT_FALSE(runningCore().tun);
    EXPECT_FALSE(QFileInfo::exists(supportPath() + "/config.json.check"));
    EXPECT_TRUE(logged("[SingboxService] 核心拒载配置: FATAL[0000] create service: rejected: ***"));
}

TEST_F(EngineTest, EarlyExitWithSoundConfigClearsTheCacheFilesAndStartsAgain) {
    installAssetCore();
    importCore();
    const QString support = supportPath();
    // The first run fails while the old cache database is there: it passes the host's
    // own liveness check and dies at the engine's.
    writeBehaviour({{"exit_if_file", (support + "/cache.db").toStdString()}, {"exit_on_signal", "SIGUSR1"}});
    exitCoreAtLivenessCheck();
    for (const char *name : {"cache.db", "cache.db-wal", "cache.db-shm"}) {
        QFile f(support + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));

    EXPECT_EQ(host->callsOf("start").size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(support + "/cache.db-wal"));
    EXPECT_FALSE(QFileInfo::exists(support + "/cache.db-shm"));
    EXPECT_TRUE(logged("[SingboxService] config OK but process exited; clearing cache.db and retrying once"));
    EXPECT_TRUE(logged("[SingboxService] removed stale cache.db-wal"));
    EXPECT_TRUE(logged("[SingboxService] recovered after cache.db cleanup"));
    EXPECT_TRUE(logged("[SingboxService] sing-box check: passed=true"));
    // The check after the early exit ran on the plain file.
    EXPECT_TRUE(coreCommandLines().contains("check -c " + support + "/config.json.tmp"));
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));
}

TEST_F(EngineTest, EarlyExitThatKeepsFailingReportsTheCoresLineAndRemovesThePlainFile) {
    installAssetCore();
    importCore();
    const QString support = supportPath();
    writeBehaviour({{"exit_code", 1},
                    {"exit_on_signal", "SIGUSR1"},
                    {"stderr", {"\x1b[31mFATAL[0000] start service: boom\x1b[0m"}}});
    exitCoreAtLivenessCheck();
    // The check passes, so the start is retried once and then fails with the fallback text.
    try {
        runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
        FAIL() << "expected a failure";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.start_failed_detail", {translate("singbox.process_exited_early")}));
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Exception: "));
    }
    EXPECT_EQ(host->callsOf("start").size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(support + "/config.json.tmp"));
    EXPECT_FALSE(SingboxService::plainConfigPath->isEmpty());
}

// However long the liveness check takes, the plain file is still there for the check and
// the retry after an early exit: its removal waits until the core is known to run.
TEST_F(EngineTest, ASlowLivenessCheckLeavesThePlainFileForTheEarlyExitsCheck) {
    installAssetCore();
    importCore();
    const QString support = supportPath();
    writeBehaviour({{"exit_code", 1}, {"exit_on_signal", "SIGUSR1"}, {"stderr", {"FATAL[0000] start service: boom"}}});
    exitCoreAtLivenessCheck();
    const FakeHost::Override answer = host->overrides["isRunning"];
    host->overrides["isRunning"] = [answer](const platform::MethodCall &call, const platform::MethodResult &result) {
        platform::singleShot(platform::durations::plainConfigCleanup() * 2, qApp, [answer, call, result] { answer(call, result); });
    };
    EXPECT_THROW(runEngine(SingboxService::connectWithNodes(sampleNodes(), false)), SingboxError);
    EXPECT_TRUE(coreCommandLines().contains("check -c " + support + "/config.json.tmp"));
    EXPECT_TRUE(logged("[SingboxService] sing-box check: passed=true"));
    EXPECT_EQ(host->callsOf("start").size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(support + "/config.json.tmp"));
}

TEST_F(EngineTest, HostErrorAnswersBecomeLocalisedFailures) {
    installAssetCore();
    importCore();
    struct Case {
        const char *code;
        const char *message;
        json details;
        QString expected;
        size_t starts;
    };
    const std::vector<Case> cases = {
        {"AUTH_CANCELLED", "用户取消了授权", nullptr, translate("singbox.auth_cancelled"), 1},
        {"START_FAILED", "", "only details", translate("singbox.start_failed_detail", {"only details (only details)"}), 1},
        {"START_FAILED", "sing-box 启动失败：bad", "log", translate("singbox.start_failed_detail", {"sing-box 启动失败：bad (log)"}), 1},
    };
    for (const auto &c : cases) {
        host->calls.clear();
        host->overrides["start"] = [c](const platform::MethodCall &, const platform::MethodResult &r) {
            r.error(QString::fromUtf8(c.code), QString::fromUtf8(c.message), c.details);
        };
        try {
            runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
            ADD_FAILURE() << "expected a failure for " << c.code;
        } catch (const SingboxError &e) {
            EXPECT_EQ(e.message(), c.expected);
        }
        EXPECT_EQ(host->callsOf("start").size(), c.starts);
        EXPECT_FALSE(QFileInfo::exists(supportPath() + "/config.json.tmp"));
    }

    // A message naming a missing file: forced re-import and one more start, no liveness wait.
    host->calls.clear();
    int attempts = 0;
    host->overrides["start"] = [&attempts](const platform::MethodCall &, const platform::MethodResult &r) {
        if (++attempts == 1) r.error("START_FAILED", "binary NOT FOUND at path: /x", "checked candidates: /y");
        else r.success(true);
    };
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(host->callsOf("installBinary").size(), 1u);
    EXPECT_TRUE(host->callsOf("isRunning").empty());

    // An answer other than true.
    host->overrides["start"] = [](const platform::MethodCall &, const platform::MethodResult &r) { r.success(nullptr); };
    try {
        runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
        ADD_FAILURE() << "expected start_failed";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.start_failed"));
    }
}

TEST_F(EngineTest, TunModeSendsTheFlagToTheHostWhenTheHelperDoesNotAnswer) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), true));
    const auto starts = host->callsOf("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].arguments.value("tunMode", false), true);
    EXPECT_TRUE(runningCore().tun);
    EXPECT_FALSE(runningCore().viaHelper);
}

TEST_F(EngineTest, PortsAlwaysDifferAndNoFreePortIsAClearError) {
    // Control range 12440..12449 taken, 12450 free: the control port skips the inbound's.
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int p = 12440; p < 12450; ++p) {
        auto s = std::make_unique<QTcpServer>();
        if (s->listen(QHostAddress::LocalHost, p)) held.push_back(std::move(s));
    }
    const auto inbound = SingboxService::_findFreePort(12450);
    ASSERT_TRUE(inbound.has_value());
    const auto control = SingboxService::_findFreePort(12440, *inbound);
    ASSERT_TRUE(control.has_value());
    EXPECT_NE(*inbound, *control);

    // Every port of the inbound range taken: connecting fails before anything starts.
    held.clear();
    for (int p = 12450; p < 12470; ++p) {
        auto s = std::make_unique<QTcpServer>();
        if (s->listen(QHostAddress::LocalHost, p)) held.push_back(std::move(s));
    }
    EXPECT_FALSE(SingboxService::_findFreePort(12450).has_value());
    try {
        runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
        FAIL() << "expected no_free_port";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.no_free_port", {"12450-12469"}));
    }
    EXPECT_TRUE(host->calls.empty());

    // Reusing the ports of an address that does not read: the control port is 12440.
    EXPECT_EQ(RunningCore::controlPortOf("127.0.0.1:abc"), 12440);
    EXPECT_EQ(RunningCore::controlPortOf("127.0.0.1:12455"), 12455);
}

TEST_F(EngineTest, RestartBlamesTheUsersOwnRulesWhenOnlyTheyFail) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    const int inbound = runningCore().mixedPort;
    const QString api = runningCore().controlAddress;

    RoutingRule rule;
    rule.type = "domain_suffix";
    rule.value = "blame.example";
    rule.outbound = "direct";
    runTask(RoutingRuleStore::save({rule}));
    qputenv("FAKE_CORE_CHECK_REJECT", "blame.example");
    try {
        runEngine(SingboxService::restartCore());
        FAIL() << "expected SingboxConfigException";
    } catch (const SingboxConfigException &e) {
        EXPECT_TRUE(e.localConfigAtFault());
        EXPECT_EQ(e.message(), "FATAL[0000] create service: rejected: blame.example");
    }
    // The old core keeps running.
    EXPECT_TRUE(host->callsOf("stop").empty());
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));

    // Rejected for another reason while the user has no entries: not their fault, one check.
    runTask(RoutingRuleStore::save({}));
    qputenv("FAKE_CORE_CHECK_REJECT", "pw-one");
    const int checksBefore = coreCommandLines().filter("check -c").size();
    try {
        runEngine(SingboxService::restartCore());
        FAIL() << "expected SingboxConfigException";
    } catch (const SingboxConfigException &e) {
        EXPECT_FALSE(e.localConfigAtFault());
    }
    EXPECT_EQ(coreCommandLines().filter("check -c").size(), checksBefore + 1);

    // A sound configuration: restarted on the same ports, the restart announced once.
    qunsetenv("FAKE_CORE_CHECK_REJECT");
    int announced = 0;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::coreRestarted, &listener, [&announced] { ++announced; });
    EXPECT_TRUE(runEngine(SingboxService::restartCore()));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(runningCore().mixedPort, inbound);
    EXPECT_EQ(runningCore().controlAddress, api);
    EXPECT_EQ(host->callsOf("stop").size(), 1u);
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));
}

TEST_F(EngineTest, RestartWithoutNodesIsFalse) { EXPECT_FALSE(runEngine(SingboxService::restartCore())); }

TEST_F(EngineTest, HotReloadSendsSighupAndFallsBackToAFullConnectAfterStop) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    const QString secret = runningCore().secret;

    auto nodes = sampleNodes();
    nodes.erase(nodes.begin());
    runEngine(SingboxService::reloadRunningCore(nodes, false));
    EXPECT_EQ(host->callsOf("reloadConfig").size(), 1u);
    EXPECT_EQ(coreRecords("reload").size(), 1u);
    EXPECT_EQ(runningCore().secret, secret);
    EXPECT_TRUE(logged("[SingboxService] reload succeeded, tun=false"));
    EXPECT_EQ(SingboxService::lastNodes->size(), 1u);

    // After stop (announced) the reload is refused and the engine connects on fresh ports.
    int stopped = 0;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::coreStopped, &listener, [&stopped] { ++stopped; });
    runEngine(SingboxService::stop());
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(SingboxService::plainConfigPath.has_value());
    try {
        runEngine(SingboxService::reloadWithNodes(nodes, false));
        FAIL() << "expected reload_no_config";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.reload_no_config"));
    }
    host->calls.clear();
    runEngine(SingboxService::reloadRunningCore(nodes, false));
    EXPECT_TRUE(logged("[SingboxService] reloadRunningCore 热重载失败，回退整端口重启: "));
    EXPECT_EQ(host->callsOf("start").size(), 1u);
    EXPECT_TRUE(runEngine(SingboxService::isRunning()));
}

TEST_F(EngineTest, ReloadWhoseCoreDiesRestoresTheTunFlag) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    // The next document makes the core exit right after its reload.
    host->overrides["isRunning"] = [](const platform::MethodCall &, const platform::MethodResult &r) { r.success(false); };
    try {
        runEngine(SingboxService::reloadWithNodes(sampleNodes(), true));
        FAIL() << "expected reload_crashed";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.reload_crashed"));
    }
    EXPECT_FALSE(runningCore().tun);
}

TEST_F(EngineTest, ShutdownStaysWithinItsBudgetWhileTheHostsStopHangs) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    // The host's stop never answers (the answer handle is kept, so no fallback answer comes).
    auto pending = std::make_shared<std::vector<platform::MethodResult>>();
    host->overrides["stop"] = [pending](const platform::MethodCall &, const platform::MethodResult &r) {
        pending->push_back(r);
    };

    // The proxy and DNS steps end; the core's budget is the one time limit left.
    const auto budget = platform::durations::exitCoreBudget();
    bool over = false;
    platform::spawn([](bool &over) -> QCoro::Task<void> {
        co_await SingboxService::shutdownForExit();
        over = true;
    }(over));
    waitUntil([&] {
        int limits = 0;
        for (const auto &p : clock.waiting()) limits += p.kind == SteppedClock::Kind::limit;
        return limits == 1 && clock.isWaiting(budget, SteppedClock::Kind::limit);
    });
    clock.advance(budget - 1ms);
    EXPECT_FALSE(over);
    clock.advance(1ms);
    EXPECT_TRUE(over);

    const auto report = platform::Preferences::getString("last_exit_report");
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->startsWith("total ")) << report->toStdString();
    EXPECT_TRUE(report->contains(QRegularExpression("core \\d+ms FAILED\\(TimeoutException"))) << report->toStdString();
    EXPECT_TRUE(report->contains(QRegularExpression("dns \\d+ms[,)]"))) << report->toStdString();
    EXPECT_TRUE(report->contains(QRegularExpression("proxy \\d+ms"))) << report->toStdString();
    // "core" ended last.
    EXPECT_TRUE(report->contains(QRegularExpression("core \\d+ms FAILED\\(.*\\)\\)$"))) << report->toStdString();
    EXPECT_FALSE(SingboxService::plainConfigPath.has_value());

    // The next start logs it once and removes it.
    LogBuffer::instance().clear();
    runEngine(SingboxService::logLastExitReport());
    EXPECT_TRUE(logged("[SingboxService] last exit cleanup " + *report));
    EXPECT_FALSE(platform::Preferences::getString("last_exit_report").has_value());
    LogBuffer::instance().clear();
    runEngine(SingboxService::logLastExitReport());
    EXPECT_FALSE(logged("[SingboxService] last exit cleanup"));
    host->overrides.clear();
    for (const auto &r : *pending) r.success(nullptr);
}

TEST_F(EngineTest, CheckPassesWhenNoCoreExistsAndReportsAnExitCodeWhenSilent) {
    // No core anywhere: nothing runs, the configuration passes.
    EXPECT_FALSE(runEngine(SingboxService::_runConfigCheck("{}")).has_value());

    // A core that rejects without printing anything.
    const QString target = assetsPath() + "/core/sing-box";
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 3\n");
    f.close();
    importCore();
    EXPECT_EQ(runEngine(SingboxService::_runConfigCheck("{}")), QString("sing-box check exit 3"));
    EXPECT_FALSE(QFileInfo::exists(supportPath() + "/config.json.check"));
}

// A file path is outside text too: the lines that name the core's file stay one line each,
// whatever its folder is called.
TEST_F(EngineTest, TheCoresPathIsLoggedOnOneLine) {
    platform::AppPaths::setSupportDirectoryForTesting(env.path() + "/sup\nport");
    const QString escaped = env.path() + "/sup\\nport/core";
    LogBuffer::instance().clear();
    installAssetCore();
    importCore();
    const QString core = SingboxBinary::resolveRunnableBinaryPath();
    ASSERT_EQ(core, supportPath() + "/core");
    // The core ends at its liveness check, and the check after that cannot start it.
    writeBehaviour({{"exit_code", 1}, {"exit_on_signal", "SIGUSR1"}});
    exitCoreAtLivenessCheck();
    const FakeHost::Override answer = host->overrides["isRunning"];
    host->overrides["isRunning"] = [answer, core](const platform::MethodCall &call, const platform::MethodResult &result) {
        QFile::setPermissions(core, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        answer(call, result);
    };
    EXPECT_THROW(runEngine(SingboxService::connectWithNodes(sampleNodes(), false)), SingboxError);
    // The check before a start, of a core that cannot be started.
    EXPECT_FALSE(runEngine(SingboxService::_runConfigCheck("{}")).has_value());

    for (const char *line : {"[SingboxBinary] atomic write: ", "[SingboxService] sing-box check failed: ",
                             "[SingboxService] checkConfig skipped: "}) {
        bool found = false;
        for (const LogEntry &e : LogBuffer::instance().entries()) {
            if (!e.message.contains(QLatin1String(line))) continue;
            found = true;
            EXPECT_TRUE(e.message.contains(escaped)) << e.message.toStdString();
            EXPECT_FALSE(e.message.contains(u'\n')) << e.message.toStdString();
        }
        EXPECT_TRUE(found) << line;
    }
}

TEST(EngineHelpers, LastLineDropsColourAndBlankLines) {
    EXPECT_EQ(SingboxService::_lastLine("one\n\x1b[31mFATAL[0000] bad\x1b[0m\n  \n"), QString("FATAL[0000] bad"));
    EXPECT_FALSE(SingboxService::_lastLine(" \n\x1b[0m\n").has_value());
}

TEST_F(EngineTest, OnlyTheNewestPendingRemovalOfThePlainFileRuns) {
    installAssetCore();
    importCore();
    runEngine(SingboxService::connectWithNodes(sampleNodes(), false));
    const QString plain = supportPath() + "/config.json.tmp";
    const auto connectedAt = clock.now();
    // The reload rewrites the file: the connect's pending removal no longer applies.
    runEngine(SingboxService::reloadWithNodes(sampleNodes(), false));
    const auto reloadedAt = clock.now();
    const auto cleanup = platform::durations::plainConfigCleanup();
    ASSERT_LT(reloadedAt, connectedAt + cleanup);
    clock.advance(connectedAt + cleanup - clock.now());
    EXPECT_TRUE(QFileInfo::exists(plain));
    clock.advance(reloadedAt + cleanup - clock.now());
    EXPECT_FALSE(QFileInfo::exists(plain));
}

namespace {

// `count` Shadowsocks nodes; each node whose index is in `unusable` has no usable port.
nlohmann::ordered_json longNodeList(int count, const std::function<bool(int)> &unusable) {
    auto nodes = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        nodes.push_back({{"protocol", "shadowsocks"},
                         {"name", (i % 2 ? "JP " : "HK ") + std::to_string(i)},
                         {"address", "n" + std::to_string(i) + ".example.com"},
                         {"port", unusable(i) ? 0 : 8388},
                         {"rawConfig", {{"method", "aes-256-gcm"}, {"password", "long-list-pw-" + std::to_string(i)}}}});
    }
    return nodes;
}

QStringList leftOutWarnings() {
    QStringList lines;
    for (const LogEntry &e : LogBuffer::instance().entries())
        if (e.level == LogLevel::warning && e.message.contains("[SingboxConfigBuilder] node left out: ")) lines << e.message;
    return lines;
}

// Given to a connect: makes its long build wait, on its worker, until a zero-timer
// posted to the UI thread has fired: true in `ticked` only when the UI thread ran its
// events meanwhile.
struct BuildWatch {
    std::atomic<int> builds{0};
    std::atomic<bool> onWorker{false};
    std::atomic<bool> ticked{false};

    std::function<void()> started() {
        return [this] {
            ++builds;
            onWorker = QThread::currentThread() != qApp->thread();
            auto fired = std::make_shared<QSemaphore>();
            QTimer::singleShot(0, qApp, [fired] { fired->release(); });
            ticked = fired->tryAcquire(1, 10000);
        };
    }
};

} // namespace

TEST_F(EngineTest, LongListIsBuiltOnAWorkerWithTheSerialBytesAndWarnings) {
    installAssetCore();
    importCore();
    const int count = int(SingboxConfigBuilder::kOffThreadNodes) + 100;
    const auto nodes = longNodeList(count, [](int i) { return i % 500 == 7; });
    LogBuffer::instance().clear();
    {
        BuildWatch watch;
        runEngine(SingboxService::connectWithNodes(nodes, false, false, watch.started()));
        EXPECT_EQ(watch.builds, 1);
        EXPECT_TRUE(watch.onWorker);
        EXPECT_TRUE(watch.ticked) << "the UI thread ran no event during the build";
    }
    const QStringList warnings = leftOutWarnings();
    EXPECT_EQ(warnings.size(), 5);

    // The document the core got is the serial build's, byte for byte, with the same
    // warnings in the same order.
    QFile encrypted(supportPath() + "/config.json");
    ASSERT_TRUE(encrypted.open(QIODevice::ReadOnly));
    const QByteArray started =
        CryptoHelper::decrypt(QString::fromUtf8(encrypted.readAll()), SingboxService::_getConfigKey()).toUtf8();
    SingboxBuildOptions o;
    o.cachePath = SingboxService::activeCachePath;
    o.clashApiPort = runningCore().controlPort();
    o.clashApiSecret = runningCore().secret;
    o.mixedPort = runningCore().mixedPort;
    o.workDir = supportPath();
    o.showRegionGroups = SingboxConfigBuilder::regionGroupsShown();
    LogBuffer::instance().clear();
    EXPECT_TRUE(started == SingboxConfigBuilder::buildConfigForNodes(nodes, o));
    EXPECT_EQ(leftOutWarnings(), warnings);
}

TEST_F(EngineTest, LongListWithoutUsableNodeFailsTheConnectAsTheSerialBuildDoes) {
    installAssetCore();
    importCore();
    const auto nodes = longNodeList(int(SingboxConfigBuilder::kOffThreadNodes), [](int) { return true; });
    std::string serial;
    try {
        SingboxConfigBuilder::buildConfigForNodes(nodes, SingboxBuildOptions{});
    } catch (const SingboxConfigBuildError &e) {
        serial = e.what();
    }
    ASSERT_FALSE(serial.empty());
    BuildWatch watch;
    try {
        runEngine(SingboxService::connectWithNodes(nodes, false, false, watch.started()));
        FAIL() << "expected SingboxConfigBuildError";
    } catch (const SingboxConfigBuildError &e) {
        EXPECT_EQ(e.what(), serial);
    }
    EXPECT_EQ(watch.builds, 1);
    EXPECT_TRUE(host->callsOf("start").empty());
}
