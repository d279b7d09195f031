#pragma once
// Shared set-up of the tray-bridge tests: a recording stand-in for the host's end of
// "ruvane/tray" and "ruvane/singbox", recorders in place of the engine operations,
// English titles and short durations.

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
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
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
        platform::setTimeScaleForTesting(0.02);
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        SingboxService::resetForTesting();
        TrayService::resetForTesting();
        platform::WindowController::resetForTesting();
        LogBuffer::instance().clear();
        installHost(QStringLiteral("ruvane/tray"));
        installHost(QStringLiteral("ruvane/singbox"));

        // The engine and the window's last steps, recorded.
        TrayService::ops.setSystemProxy = [this]() { return recordProxyOp(true); };
        TrayService::ops.clearSystemProxy = [this]() { return recordProxyOp(false); };
        TrayService::ops.switchNode = [this](QString tag) { return recordOp(QStringLiteral("switchNode:") + tag); };
        TrayService::ops.shutdownForExit = [this]() { return recordOp(QStringLiteral("shutdownForExit")); };
        TrayService::ops.exitApplication = [this]() { return recordOp(QStringLiteral("exitApplication")); };
    }
    void TearDown() override {
        TrayService::resetForTesting();
        platform::WindowController::resetForTesting();
        platform::MethodChannel::resetAllForTesting();
        platform::setTimeScaleForTesting(1.0);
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
            if (script.delay.count() > 0) QTimer::singleShot(script.delay, qApp, answer);
            else answer();
        });
    }

    // An engine step: recorded when it starts; fails or waits as scripted.
    QCoro::Task<void> recordOp(QString name) {
        events.push_back(name);
        ops.push_back(name);
        const QString key = name.section(QLatin1Char(':'), 0, 0);
        const auto delay = opDelay.count(key) ? opDelay[key] : 0ms;
        const bool fail = opFails.count(key) > 0 && opFails[key];
        if (delay.count() > 0) co_await platform::delay(delay);
        events.push_back(name + QStringLiteral(" done"));
        if (fail) throw std::runtime_error((name + QStringLiteral(" refused")).toStdString());
    }

    // A system-proxy change: recorded like any step, and once it succeeded recorded by
    // the engine as well, which announces it.
    QCoro::Task<void> recordProxyOp(bool on) {
        co_await recordOp(on ? QStringLiteral("setSystemProxy") : QStringLiteral("clearSystemProxy"));
        EngineState::instance().setSystemProxyOn(on);
    }

    std::vector<HostCall> callsOf(const QString &method) const {
        std::vector<HostCall> out;
        for (const auto &c : calls)
            if (c.method == method) out.push_back(c);
        return out;
    }

    // Sends one "trayAction" as the host does and waits for App's answer.
    void click(json arguments) {
        platform::MethodChannel channel(QStringLiteral("ruvane/tray"), platform::ChannelEnd::Host);
        try {
            runTask(channel.invokeMethod(QStringLiteral("trayAction"), std::move(arguments)));
        } catch (...) {
        }
    }
    // Sends one without waiting.
    void clickNoWait(json arguments) {
        platform::MethodChannel channel(QStringLiteral("ruvane/tray"), platform::ChannelEnd::Host);
        platform::spawn(
            [](platform::MethodChannel c, json a) -> QCoro::Task<void> {
                try {
                    co_await c.invokeMethod(QStringLiteral("trayAction"), std::move(a));
                } catch (...) {
                }
            }(channel, std::move(arguments)));
    }

    void initTray() { runTask(TrayService::init()); }

    static QStringList warnings(const QString &pattern) {
        QStringList out;
        const QRegularExpression re(pattern);
        for (const auto &e : LogBuffer::instance().entries())
            if (re.match(e.message).hasMatch()) out << e.message;
        return out;
    }

    // Runs the event loop for a while (answers are delivered from it).
    static void settle(std::chrono::milliseconds d = 30ms) {
        waitUntil([] { return false; }, d);
    }

    std::vector<HostCall> calls;
    QStringList events;
    QStringList ops;
    std::map<QString, HostScript> scripts;
    std::map<QString, std::chrono::milliseconds> opDelay;
    std::map<QString, bool> opFails;
};
