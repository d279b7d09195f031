#pragma once
// The home state on the fake engine (support/fake_engine.h): every call is logged in
// order and answered as scripted, in no time; the system-proxy steps are the engine's
// own, on the fake system tools (macOS backend).

#include "home_fixture.h"

#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_tags.h"
#include "support/fake_engine.h"

#include "platform/method_channel.h"

#include <map>
#include <set>

class ScriptedHomeTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        EngineState::osBackend = platform::AdminBackend::MacOS;
        scriptTool("networksetup.-listallnetworkservices.stdout", "Wi-Fi\n");
        resetEngine();
    }
    void TearDown() override {
        // The page and its connection go first: what the test body hooked to them hears
        // nothing while the wait runs.
        if (state) state->dispose();
        state.reset();
        controller.reset();
        waitUntil([] { return FakeEngine::passedOnUnderWay() == 0; }); // a call passed on to the engine outlived the test
        HomeTest::TearDown();
    }
    // A new script: nothing logged, nothing scripted.
    void resetEngine() {
        engine = FakeEngine();
        engine.real = {QStringLiteral("setSystemProxy"), QStringLiteral("clearSystemProxy")};
    }
    ProxyEngine &homeEngine() override { return engine; }
    bool outsideSettled() const override { return FakeEngine::passedOnUnderWay() == 0; }

    FakeEngine engine;
};
