// Tray clicks with the engine's own operations: the system proxy through the fake
// gsettings tool, the node switch through a control API stand-in on loopback; the host
// is the fake one.
#include "tray_fixture.h"
#include "support/engine_support.h"
#include "services/singbox/singbox_engine.h"

#include "panel/fake_panel.h"

#include <QDir>
#include <QFile>

namespace {

using fakepanel::Answer;

class TrayEngineTest : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", QByteArray(QELM_FAKE_TOOLS_DIR) + ":" + m_oldPath);
        toolsLog = env.path() + QStringLiteral("/tools.log");
        qputenv("FAKE_TOOLS_LOG", toolsLog.toUtf8());
        qputenv("FAKE_TOOLS_SCRIPT", (env.path() + QStringLiteral("/tools")).toUtf8());
        // The folder must exist before a test writes a file such as gsettings.exit into it,
        // because QFile::open creates no directories.
        QDir().mkpath(env.path() + QStringLiteral("/tools"));
        EngineState::osBackend = platform::AdminBackend::Linux;
    }
    void TearDown() override {
        qputenv("PATH", m_oldPath);
        qunsetenv("FAKE_TOOLS_LOG");
        qunsetenv("FAKE_TOOLS_SCRIPT");
        SingboxService::resetForTesting();
        TrayTest::TearDown();
    }

    // Returns the logged calls that start with `prefix`, in log order, one tab-separated line per
    // call. A log that cannot be opened, as before the first tool call, gives an empty list.
    QStringList toolCalls(const QString &prefix) const {
        QFile f(toolsLog);
        QStringList out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(prefix)) out << line;
        return out;
    }

    QByteArray m_oldPath;
    QString toolsLog;
};

TEST_F(TrayEngineTest, ProxyClicksSetAndClearTheSystemProxyOnTheCoresPort) {
    runTask(TrayService::init(SingboxEngine::instance(), engine));
    editRunningCore([](RunningCore &c) { c.mixedPort = 12457; });
    bool told = false;
    QObject listener;
    // Keeps the value of the latest signal, so the false expected after the second click proves
    // that a second signal arrived.
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, &listener, [&told](bool on) { told = on; });

    click({{"action", "toggleProxy"}});
    EXPECT_TRUE(EngineState::instance().systemProxyOn());
    EXPECT_TRUE(told);
    QStringList calls = toolCalls(QStringLiteral("gsettings"));
    EXPECT_TRUE(calls.contains(QStringLiteral("gsettings\tset\torg.gnome.system.proxy.http\tport\t12457")))
        << calls.join(QLatin1Char('\n')).toStdString();
    // The mode must be the last setting written, so the port is in place before the desktop is
    // switched to the manual proxy.
    EXPECT_EQ(calls.last(), QStringLiteral("gsettings\tset\torg.gnome.system.proxy\tmode\t'manual'"));
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).back().arguments["proxyPort"], 12457);

    click({{"action", "toggleProxy"}});
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_FALSE(told);
    calls = toolCalls(QStringLiteral("gsettings"));
    EXPECT_EQ(calls.last(), QStringLiteral("gsettings\tset\torg.gnome.system.proxy\tmode\t'none'"));
}

TEST_F(TrayEngineTest, AFailingSystemToolLeavesTheProxyOff) {
    runTask(TrayService::init(SingboxEngine::instance(), engine));
    QFile exitCode(env.path() + QStringLiteral("/tools/gsettings.exit"));
    ASSERT_TRUE(exitCode.open(QIODevice::WriteOnly));
    exitCode.write("1");
    // Closing flushes the byte to disk, so the tool can read its exit code when the click starts
    // it.
    exitCode.close();
    click({{"action", "toggleProxy"}});
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_EQ(warnings(QStringLiteral("\\[Tray\\] toggle system proxy failed: ")).size(), 1);
}

TEST_F(TrayEngineTest, NodeClickSwitchesTheSelectorThroughTheControlApi) {
    fakepanel::FakePanel api;
    // The stand-in sees the path decoded.
    const std::string selector = "/proxies/节点选择";
    api.on("PUT", selector, Answer::text("", 204));
    editRunningCore([&](RunningCore &c) { c.controlAddress = QStringLiteral("127.0.0.1:%1").arg(api.port()); });
    editRunningCore([](RunningCore &c) { c.secret = QStringLiteral("fresh-secret"); });
    runTask(TrayService::init(SingboxEngine::instance(), engine));
    QString told;
    QObject listener;
    QObject::connect(&TrayService::events(), &TrayEvents::nodeSwitched, &listener, [&told](const QString &n) { told = n; });

    click({{"action", "switchNode"}, {"nodeName", "JP 02"}});
    const auto puts = api.requests("PUT", selector);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(json::parse(puts[0].body), json({{"name", "JP 02"}}));
    EXPECT_EQ(puts[0].header("Authorization"), "Bearer fresh-secret");
    EXPECT_EQ(told, QStringLiteral("JP 02"));
    EXPECT_EQ(TrayService::_currentNode, QStringLiteral("JP 02"));

    // The core refuses: the node stays.
    api.on("PUT", selector, Answer::json({{"message", "not found"}}, 404));
    click({{"action", "switchNode"}, {"nodeName", "Gone"}});
    EXPECT_EQ(TrayService::_currentNode, QStringLiteral("JP 02"));
    // Both values are compared with the earlier success, so a signal or an update carrying "Gone"
    // would show here.
    EXPECT_EQ(told, QStringLiteral("JP 02"));
    api.stop();
}

} // namespace
