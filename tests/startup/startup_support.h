#pragma once
// Shared set-up of the start-up tests: the program's time on a stepped clock, a window
// for the controller, the fake engine and host (their calls recorded in one log), and the
// log lines.

#include "components/toast_widget.h"
#include "main.h"
#include "platform/app_lifecycle.h"
#include "platform/credential_store.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/window_controller.h"
#include "services/app_logger.h"
#include "services/connection/connection_controller.h"
#include "services/launch_at_login.h"
#include "services/request.h"
#include "services/singbox/singbox_service.h"
#include "services/startup_gate.h"
#include "services/theme_prefs.h"
#include "services/toast.h"
#include "services/tray_service.h"
#include "support/panel_support.h"
#include "support/fake_engine.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include <QChildEvent>
#include <QRegularExpression>
#include <QWidget>

#include <memory>

using namespace std::chrono_literals;

// An operation that a test can make fail or hold until released.
struct FakeStep {
    int calls = 0;
    bool fail = false;
    std::optional<platform::Deferred<void>> gate; // set: the call waits for it
    void hold() { gate = platform::Deferred<void>(); }
    void release() {
        if (gate) gate->resolve();
    }
};

// A store whose reads a test can hold (the start-up then waits for the token) or make
// fail with an error the store itself does not expect.
class HeldCredentialStore : public platform::MemoryCredentialStore {
public:
    FakeStep reads;

    QCoro::Task<platform::CredentialLookup> lookup(QString key) override {
        ++reads.calls;
        if (reads.gate) {
            auto gate = *reads.gate;
            co_await gate;
        }
        if (reads.fail) throw std::runtime_error("token read failed");
        co_return co_await platform::MemoryCredentialStore::lookup(std::move(key));
    }

    // Puts a new store in place for the rest of the test.
    static std::shared_ptr<HeldCredentialStore> install() {
        auto store = std::make_shared<HeldCredentialStore>();
        platform::CredentialStore::setInstance(store);
        return store;
    }
};

class StartupTest : public AppTest {
protected:
    void SetUp() override {
        platform::WindowController::resetForTesting();
        window = std::make_unique<QWidget>();
        platform::WindowController::instance().setWindow(window.get());
        LaunchAtLogin::resetForTesting();
        TrayService::resetForTesting();
        SingboxService::resetForTesting();
        ThemePrefs::resetForTesting();
        LogBuffer::instance().clear();
        // The panel is found only where a test puts it: no public source is asked.
        resetRequestStateForTesting();
        api_config::clearOverridesForTesting();
        api_config::setOverrideForTesting(QStringLiteral("dns_api_list"), QString());
        api_config::setOverrideForTesting(QStringLiteral("oss_api_list"), QString());
        usePanelAt(QStringLiteral("http://127.0.0.1:%1").arg(closedLoopbackPort()));
    }
    static void usePanelAt(const QString &url) { api_config::setOverrideForTesting(QStringLiteral("fallback_api"), url); }
    void TearDown() override {
        startup_gate::release();
        controller.reset();
        api_config::clearOverridesForTesting();
        resetRequestStateForTesting();
        platform::WindowController::resetForTesting();
    }
    // Runs a task to its end, the program's waits passing as they come (clock.run).
    template<typename T>
    T runStartup(QCoro::Task<T> task) {
        return clock.run(std::move(task), [] { return FakeEngine::passedOnUnderWay() == 0; });
    }

    // Buffered log messages (level mark removed) that match `pattern`.
    static QStringList logLines(const QString &pattern) {
        QStringList out;
        const QRegularExpression re(pattern);
        for (const auto &e : LogBuffer::instance().entries()) {
            QString m = e.message;
            const int blank = m.indexOf(QLatin1Char(' '));
            if (blank >= 0) m = m.mid(blank + 1);
            if (re.match(m).hasMatch()) out << m;
        }
        return out;
    }

    // Answers the host methods of "ruvane/singbox" that the tests need and records them.
    void installHost(std::function<void(const platform::MethodCall &, const platform::MethodResult &)> extra = {}) {
        platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::Host)
            .setMethodCallHandler([this, extra](const platform::MethodCall &call, const platform::MethodResult &result) {
                hostCalls.push_back(call.method);
                if (extra) extra(call, result);
                if (!result.answered()) result.success(nullptr);
            });
    }

    // The connection of the start-up, on the fake engine.
    ConnectionController &connection() {
        if (!controller) controller = std::make_unique<ConnectionController>(engine);
        return *controller;
    }

    SteppedClock clock;
    std::unique_ptr<QWidget> window;
    FakeEngine engine;
    std::unique_ptr<ConnectionController> controller;
    std::vector<QString> hostCalls;
};
