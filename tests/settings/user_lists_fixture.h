#pragma once
// The routing-rule and chained-proxy pages on the fake engine: whether the core runs
// (the engine's phase), and how a restart ends (true, false, a thrown error, or held
// until released).

#include "settings_fixture.h"

#include "platform/async.h"
#include "screens/dash/settings/proxy/pending_restart.h"

#include <QPushButton>

#include <exception>
#include <optional>

class UserListsTest : public SettingsTest {
protected:
    // How the restart ends: true or false, a thrown error, or held until released; and
    // how many restarts there were.
    bool &restartOk = engine.restartResult;
    std::exception_ptr &restartError = engine.step(QStringLiteral("restart")).error;
    std::optional<platform::Deferred<void>> &hold = engine.step(QStringLiteral("restart")).gate;
    int restarts() const { return engine.count("restart"); }
    // The marks set after a stored change (counted from `restart`'s change signal).
    void countMarks(PendingRestart *restart) {
        QObject::connect(restart, &PendingRestart::changed, restart, [this] { ++marks; });
    }
    int marks = 0;
};
