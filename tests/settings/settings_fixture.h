#pragma once
// The settings tab's state against the fake panel (user info, updates, the web sign-in
// link) and, for the routing mode, the fake panel standing in for the core's control
// API. The engine is the fake one (support/fake_engine.h) behind a connection controller
// of the test's own; whether a core runs is the engine's phase, set per test.

#include "auth/auth_fixture.h"

#include "screens/dash/settings/settings_entries.h"
#include "screens/dash/settings/settings_page_state.h"
#include "services/connection/connection_controller.h"
#include "services/singbox/engine_state.h"
#include "support/fake_browser.h"
#include "support/fake_engine.h"

#include <QFile>

#include <memory>

class SettingsTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        SettingsEntries::resetForTesting();
        EngineState::instance().resetForTesting();
        RunningCore core;
        core.controlAddress = QStringLiteral("127.0.0.1:%1").arg(panel.port());
        EngineState::instance().setCore(core);
    }
    void TearDown() override {
        if (state) state->dispose();
        state.reset();
        controller.reset();
        waitUntil([] { return FakeEngine::passedOnUnderWay() == 0; }); // a control API call outlived the test
        SettingsEntries::resetForTesting();
        EngineState::instance().resetForTesting();
        qunsetenv("QELM_CONFIG");
        AuthTest::TearDown();
    }

    // The built-in configuration with these values in place.
    void useConfig(const nlohmann::json &values) {
        const QString path = env.path() + QStringLiteral("/config.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(values.dump()));
        f.close();
        qputenv("QELM_CONFIG", path.toUtf8());
        resetConfigForTesting();
    }
    // Every page that an entry can open, as if all were built.
    static void registerAllPages() {
        for (SettingsEntry e : {SettingsEntry::orders, SettingsEntry::deposit, SettingsEntry::giftCard, SettingsEntry::invite,
                                SettingsEntry::changePassword, SettingsEntry::sessions, SettingsEntry::tickets,
                                SettingsEntry::trafficLog, SettingsEntry::language, SettingsEntry::routingRules,
                                SettingsEntry::chainProxy, SettingsEntry::logViewer, SettingsEntry::chat})
            SettingsEntries::registerPage(e, [](QWidget *, SettingsPageState *) {});
    }

    // The connection of the pages, made at its first use; the control API is the
    // engine's own (the fake panel stands in for it).
    ConnectionController &connection() {
        if (!controller) {
            engine.real = {QStringLiteral("routingConfig"), QStringLiteral("setRoutingMode")};
            controller = std::make_unique<ConnectionController>(engine);
        }
        return *controller;
    }
    // A settings tab on a core that runs or not.
    SettingsPageState *make(bool coreRuns) {
        running = coreRuns;
        state = std::make_unique<SettingsPageState>(connection(), browser);
        toasts.watch(state.get());
        return state.get();
    }
    int stops() const { return engine.count("stop"); }

    // Whether a core runs: the engine's phase.
    struct Phase {
        Phase &operator=(bool on) {
            EngineState::instance().setPhase(on ? EnginePhase::running : EnginePhase::stopped);
            return *this;
        }
        operator bool() const { return EngineState::instance().coreRunning(); }
    };
    Phase running;
    FakeEngine engine;
    std::unique_ptr<ConnectionController> controller;
    void setUserInfo(const nlohmann::json &data) { panel.on("GET", "/api/v1/user/info", Answer::data(data)); }

    std::unique_ptr<SettingsPageState> state;
    ToastLog toasts;
    // What the tab's browser was given, and whether it takes the next address.
    QStringList opened;
    bool openerWorks = true; // false: no browser takes an address
    FakeBrowser browser{[this](const QUrl &url) {
        opened << url.toString();
        return openerWorks;
    }};
};
