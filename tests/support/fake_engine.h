#pragma once
// The one stand-in for the proxy engine and the application's host in the tests. Every
// call is logged in order ("connect tun=0 reuse=0", "switchNode:HK 01", "setUpTray",
// ...) and answered as scripted, in no time unless a step is held or delayed; the
// engine's record of the running core (EngineState) is kept as the engine keeps it.
// A call named in `real` goes to the engine itself after it is logged (the system-proxy
// steps on the fake system tools, the control API on a loopback stand-in).

#include "services/app_host.h"
#include "services/singbox/proxy_engine.h"

#include "platform/async.h"

#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

class FakeEngine : public ProxyEngine, public AppHost {
public:
    // How one call behaves, by the log's first word ("connect", "stop(sweep)",
    // "switchNode", ...): it may wait for a release or a while, and fail.
    struct Step {
        int calls = 0;
        // The failure of the next `times` calls, or of every call (-1).
        std::exception_ptr error;
        int times = -1;
        std::optional<platform::Deferred<void>> gate;
        std::chrono::milliseconds delay{0};

        void hold() { gate = platform::Deferred<void>(); }
        void release() {
            if (gate) gate->resolve();
        }
        template<typename E>
        void failWith(E e, int n = -1) {
            error = std::make_exception_ptr(e);
            times = n;
        }
        // Fails with "<name> failed" from now on; false: succeeds again.
        void fail(bool on = true);

        QString name;
    };
    Step &step(const QString &name);
    template<typename E>
    void fail(const QString &name, E error, int times = -1) {
        step(name).failWith(error, times);
    }

    // ---- the script ----
    bool running = false;
    bool helper = false;
    bool helperOutdated = false;
    // What keeps the system from asking for administrator rights (none: it can ask).
    platform::AdminPromptProblem promptProblem = platform::AdminPromptProblem::none;
    bool restartResult = true;
    // The selector group: answers none while false; its members default to the tags of
    // the running list and the automatic group.
    bool groupAnswers = true;
    std::optional<QStringList> members;
    QString now;
    std::map<QString, QString> groupNows;
    // Delays: from the core's history, and measured (none when absent); how long a
    // measurement takes.
    std::map<QString, int> cached;
    std::map<QString, int> delays;
    std::chrono::milliseconds measureTime{0};
    // Where the control API of a started core listens (a loopback stand-in, if any).
    std::optional<QString> controlAddress;
    // The routing configuration the control API gives (none: no answer).
    std::optional<nlohmann::json> routing;
    RuleSetUpdateResult ruleSets;
    std::optional<QDateTime> ruleSetDay;
    // The host.
    bool trayShown = true;
    // quit() asks the exit request's listeners, as the application's exit does.
    bool askExitListeners = true;
    bool loginItem = false;
    std::optional<QString> lan;
    // Calls that the engine itself answers after they are logged.
    QSet<QString> real;

    // ---- what happened ----
    QStringList calls;
    // Hears every log line, also "<call> done" when a call's wait is over.
    std::function<void(const QString &)> onEvent;
    std::optional<Nodes> lastNodes;
    std::optional<int> ruleSetPort;
    int measuring = 0;
    int mostMeasuring = 0;

    FakeEngine();
    int count(const QString &prefix) const;
    QStringList callsOf(const QString &prefix) const;
    // The log without the control API's questions.
    QStringList lifecycle() const;
    // Calls passed on to the engine itself that have not ended, by any fake (one made
    // again mid-test included). A fixture waits for them before it ends: one still
    // running (a system-proxy step on the fake tools) would otherwise change the engine's
    // record in the next test.
    static int passedOnUnderWay() { return s_passedOn; }

    // ---- ProxyEngine ----
    QCoro::Task<bool> isRunning() override;
    QCoro::Task<void> connect(Nodes nodes, bool tun, bool reuseCurrentPorts) override;
    QCoro::Task<void> reload(Nodes nodes, bool tun) override;
    QCoro::Task<bool> restart() override;
    QCoro::Task<void> stop(bool sweepElevatedOrphans) override;
    std::optional<Nodes> runningNodes() const override;
    QCoro::Task<void> logLastExitReport() override;
    QCoro::Task<void> importCore() override;
    QCoro::Task<void> shutdownForExit() override;
    QCoro::Task<void> setSystemProxy() override;
    QCoro::Task<void> clearSystemProxy() override;
    QCoro::Task<void> setTunPermission() override;
    QCoro::Task<void> clearTunPermission() override;
    QCoro::Task<std::optional<platform::AdminPromptProblem>> adminPromptMissing() override;
    QCoro::Task<bool> helperAvailable(bool force) override;
    QCoro::Task<bool> helperCoreOutdated() override;
    QCoro::Task<void> installHelper() override;
    QCoro::Task<void> uninstallHelper() override;
    QCoro::Task<std::optional<nlohmann::json>> groupInfo(QString group) override;
    QCoro::Task<std::optional<QString>> groupNow(QString group) override;
    QCoro::Task<void> switchNode(QString tag) override;
    QCoro::Task<void> setRoutingMode(QString mode) override;
    QCoro::Task<std::optional<nlohmann::json>> routingConfig() override;
    QCoro::Task<std::optional<int>> cachedLatency(QString tag) override;
    QCoro::Task<std::optional<int>> measureLatency(QString tag, std::chrono::milliseconds timeout) override;
    QCoro::Task<RuleSetUpdateResult> updateRuleSets(std::optional<int> mixedPort) override;
    std::optional<QDateTime> ruleSetDate() override;

    // ---- AppHost ----
    QCoro::Task<void> setUpTray() override;
    QCoro::Task<void> removeTray() override;
    bool showsTray() override;
    QCoro::Task<void> quit() override;
    QCoro::Task<bool> launchesAtLogin() override;
    QCoro::Task<void> setLaunchAtLogin(bool on) override;
    std::optional<QString> lanAddress() override;

private:
    // Counts a call passed on to the engine itself while it lives; false for a call the
    // fake answers.
    class PassedOn {
    public:
        explicit PassedOn(bool counted);
        ~PassedOn();
        PassedOn(const PassedOn &) = delete;
        PassedOn &operator=(const PassedOn &) = delete;
        explicit operator bool() const { return m_counted; }

    private:
        bool m_counted;
    };

    // Logs `call` and runs its step: the hold, the delay, then the failure.
    QCoro::Task<void> enter(QString call);
    PassedOn passOn(const QString &call) const;
    std::map<QString, Step> m_steps;
    static inline int s_passedOn = 0;
};
