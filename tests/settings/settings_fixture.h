#pragma once
// The settings tab's state against the fake panel (user info, updates, the web sign-in
// link) and, for the routing mode, the fake panel standing in for the core's control
// API. Engine calls that would need a running core are scripted per test.

#include "auth/auth_fixture.h"

#include "platform/url_opener.h"
#include "screens/dash/settings/settings_entries.h"
#include "screens/dash/settings/settings_page_state.h"
#include "services/singbox/engine_state.h"

#include <QFile>

#include <memory>

class SettingsTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        SettingsEntries::resetForTesting();
        platform::UrlOpener::setHandlerForTesting([this](const QUrl &url) {
            opened << url.toString();
            return openerWorks;
        });
        EngineState::instance().resetForTesting();
        RunningCore core;
        core.controlAddress = QStringLiteral("127.0.0.1:%1").arg(panel.port());
        EngineState::instance().setCore(core);
    }
    void TearDown() override {
        if (state) state->dispose();
        state.reset();
        platform::UrlOpener::setHandlerForTesting({});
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

    // An engine whose core runs or not; the control API is the engine's own.
    SettingsEngineOps engine(bool running) {
        SettingsEngineOps ops = SettingsEngineOps::defaults();
        ops.isRunning = [running]() -> QCoro::Task<bool> { co_return running; };
        ops.clearSystemProxy = []() -> QCoro::Task<void> { co_return; };
        ops.stop = [this]() -> QCoro::Task<void> {
            ++stops;
            co_return;
        };
        return ops;
    }
    SettingsPageState *make(SettingsEngineOps ops) {
        state = std::make_unique<SettingsPageState>(std::move(ops));
        toasts.watch(state.get());
        return state.get();
    }
    void setUserInfo(const nlohmann::json &data) { panel.on("GET", "/api/v1/user/info", Answer::data(data)); }

    std::unique_ptr<SettingsPageState> state;
    ToastLog toasts;
    QStringList opened;
    bool openerWorks = true; // false: no browser takes an address
    int stops = 0;
};
