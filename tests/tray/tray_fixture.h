#pragma once
// Shared set-up of the tray-bridge tests: a recording stand-in for the host's end of
// "ruvane/tray" and "ruvane/singbox", the fake engine and host (support/fake_engine.h)
// with their calls in the same event list, English titles and short durations.

#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/window_controller.h"
#include "services/app_logger.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_service.h"
#include "services/traffic_monitor.h"
#include "services/tray_service.h"
#include "support/fake_engine.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

struct HostCall {
    QString channel;
    QString method;
    json arguments;
};

// How the stand-in host answers one method.
struct HostScript {
    bool fail = false;
    bool notImplemented = false;
    std::chrono::milliseconds delay{0};
};

class TrayTest : public AppTest {
protected:
    void SetUp() override {
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        SingboxService::resetForTesting();
        TrayService::resetForTesting();
        platform::WindowController::resetForTesting();
        LogBuffer::instance().clear();
        installHost(QStringLiteral("ruvane/tray"));
        installHost(QStringLiteral("ruvane/singbox"));

        // The engine's steps and the host's quit, recorded; a system-proxy change that
        // succeeds is recorded by the engine as well, which announces it.
        engine.onEvent = [this](const QString &event) { events.push_back(event); };
        engine.askExitListeners = false;
    }
    void TearDown() override {
        TrayService::resetForTesting();
        platform::WindowController::resetForTesting();
        platform::MethodChannel::resetAllForTesting();
    }

    void installHost(const QString &name) {
        platform::MethodChannel channel(name, platform::ChannelEnd::Host);
        channel.setMethodCallHandler([this, name](const platform::MethodCall &call, const platform::MethodResult &result) {
            calls.push_back({name, call.method, call.arguments});
            events.push_back(QStringLiteral("host:") + call.method);
            const HostScript script = scripts[call.method];
            auto answer = [result, script, method = call.method]() {
                if (script.notImplemented) result.notImplemented();
                else if (script.fail) result.error(QStringLiteral("FAILED"), method + QStringLiteral(" failed"));
                else result.success(method == QLatin1String("init") ? json(true) : json(nullptr));
            };
            if (script.delay.count() > 0) platform::singleShot(script.delay, qApp, answer);
            else answer();
        });
    }

    // An engine step that fails ("<name> refused") or takes a while.
    void failOp(const QString &name) { engine.fail(name, std::runtime_error((name + QStringLiteral(" refused")).toStdString())); }
    void delayOp(const QString &name, std::chrono::milliseconds d) { engine.step(name).delay = d; }

    std::vector<HostCall> callsOf(const QString &method) const {
        std::vector<HostCall> out;
        for (const auto &c : calls)
            if (c.method == method) out.push_back(c);
        return out;
    }

    // Sends one "trayAction" as the host does.
    static QCoro::Task<void> action(json arguments) {
        platform::MethodChannel channel(QStringLiteral("ruvane/tray"), platform::ChannelEnd::Host);
        try {
            co_await channel.invokeMethod(QStringLiteral("trayAction"), std::move(arguments));
        } catch (...) {
        }
    }
    // Sends one and waits for App's answer, the program's waits passing as they come.
    void click(json arguments) { runTray(action(std::move(arguments))); }
    // Sends one without waiting.
    static void clickNoWait(json arguments) { platform::spawn(action(std::move(arguments))); }

    void initTray() { runTask(TrayService::init(engine, engine)); }

    // Runs a task to its end, the program's waits passing as they come (clock.run).
    template<typename T>
    T runTray(QCoro::Task<T> task) {
        return clock.run(std::move(task), [] { return FakeEngine::passedOnUnderWay() == 0; });
    }
    void runUntil(const std::function<bool()> &done) {
        clock.runUntil(done, [] { return FakeEngine::passedOnUnderWay() == 0; });
    }

    static QStringList warnings(const QString &pattern) {
        QStringList out;
        const QRegularExpression re(pattern);
        for (const auto &e : LogBuffer::instance().entries())
            if (re.match(e.message).hasMatch()) out << e.message;
        return out;
    }

    // Runs what the event loop holds (answers are delivered from it).
    static void settle() { SteppedClock::settle(); }

    SteppedClock clock;
    std::vector<HostCall> calls;
    QStringList events;
    FakeEngine engine;
    // The engine's and the host's calls, in order.
    const QStringList &ops = engine.calls;
    std::map<QString, HostScript> scripts;
};
