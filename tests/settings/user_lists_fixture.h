#pragma once
// The routing-rule and chained-proxy pages against a scripted engine: whether the core
// runs, and how a restart ends (true, false, a thrown error, or held until released).

#include "settings_fixture.h"

#include "platform/async.h"
#include "screens/dash/settings/pending_restart.h"

#include <QPushButton>

#include <exception>
#include <optional>

class UserListsTest : public SettingsTest {
protected:
    RestartOps ops() {
        RestartOps o;
        o.isRunning = [this]() -> QCoro::Task<bool> {
            ++runningChecks;
            co_return running;
        };
        o.restartCore = [this]() -> QCoro::Task<bool> {
            ++restarts;
            if (hold) {
                auto gate = *hold;
                co_await gate;
            }
            if (restartError) std::rethrow_exception(restartError);
            co_return restartOk;
        };
        return o;
    }

    bool running = false;
    bool restartOk = true;
    std::exception_ptr restartError;
    std::optional<platform::Deferred<void>> hold;
    int restarts = 0;
    int runningChecks = 0;
};
