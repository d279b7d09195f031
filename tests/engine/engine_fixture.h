#pragma once
// Shared set-up of the engine tests: a temporary support and asset folder with the fake
// core as the shipped core, the host's side of "ruvane/singbox" in-process (the real
// core child process, with per-method overrides), and the fake system tools first on
// PATH. The program's time runs on the fixture's stepped clock.

#include "support/stepped_clock.h"
#include "support/test_env.h"

#include "core_process.h"

#include "services/app_logger.h"
#include "services/singbox/singbox_errors.h"

#include "platform/localization.h"

#include "platform/method_channel.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

struct HostCall {
    QString method;
    nlohmann::json arguments;
};

// The host end of "ruvane/singbox", backed by the real core child process.
class FakeHost {
public:
    // An override answers the call itself (or never, to hang).
    using Override = std::function<void(const platform::MethodCall &, const platform::MethodResult &)>;

    FakeHost();
    ~FakeHost();

    std::vector<HostCall> calls;
    std::map<QString, Override> overrides;
    CoreProcess core;
    // Reload signals sent to a running core.
    size_t reloadsSent = 0;

    std::vector<HostCall> callsOf(const QString &method) const;
};

class EngineTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The shipped core: a wrapper script that logs its command line and runs the fake
    // core (true), or the fake core's binary itself (false).
    void installAssetCore(bool wrapper = true);
    // Imports the core into the support directory through the host.
    void importCore();

    QString supportPath() const { return env.supportDir(); }
    QString assetsPath() const { return env.path() + QStringLiteral("/assets"); }
    QString toolsLogPath() const { return env.path() + QStringLiteral("/tools.log"); }
    QString scriptDir() const { return env.path() + QStringLiteral("/script"); }
    QString coreLogPath() const { return env.path() + QStringLiteral("/core-argv.log"); }

    // Lines of the wrapper's command-line log and of the fake tools' log.
    QStringList coreCommandLines() const;
    QStringList toolCalls() const;
    // Scripted answer of a fake tool: <name>[.<arg1>[.<arg2>]].<kind>
    void scriptTool(const QString &file, const QString &content);
    // The fake core's behaviour file beside the configuration.
    void writeBehaviour(const nlohmann::json &behaviour);
    // The fake core's records of the given event.
    std::vector<nlohmann::json> coreRecords(const std::string &event) const;
    // No core of the host's is on its way up: none runs, or the one that runs has bound
    // its listeners and read again every document it was signalled to. The host's check
    // after a spawn and the engine's liveness and reload waits give the core time to
    // fail; they pass once it has had it.
    bool coreSettled() const;
    // Runs an engine task to its end, the clock moved over the program's waits as they
    // come (clock.run), each once the core has settled.
    template<typename T>
    T runEngine(QCoro::Task<T> task) {
        return clock.run(std::move(task), [this] { return coreSettled(); });
    }
    // From now on the core dies at the engine's liveness check, after the host's own
    // check has passed: each "isRunning" call first sends SIGUSR1 to the running fake
    // core (its behaviour has "exit_on_signal"), then answers once the core has ended or
    // has recorded the signal as ignored (no exit asked of that run).
    void exitCoreAtLivenessCheck();

    static nlohmann::ordered_json sampleNodes();
    static bool logged(const QString &text);
    static int logCount(const QString &text);

    // Secrets of a test's fixtures (tokens, subscription links) that must reach neither
    // the log nor a file the client writes; checked when the test ends, together with the
    // sample nodes' passwords and uuids, the last configuration's secrets (the control
    // secret among them) and the stored credentials.
    void watchSecrets(const QStringList &secrets) { m_secrets += secrets; }

    SteppedClock clock;
    std::unique_ptr<FakeHost> host;

private:
    void checkNoSecretLeaked();

    QByteArray m_savedPath;
    QStringList m_secrets;
};

QString fakeCoreBinary();
