#pragma once
// Shared set-up of the panel tests: scaled-down waits, a clean process-wide state of
// the API code, and configuration values pointing at loopback fakes only.

#include "platform/app_paths.h"
#include "config.h"
#include "platform/durations.h"
#include "services/request.h"
#include "support/panel_support.h"
#include "support/test_env.h"

#include "panel/fake_panel.h"

#include <QString>

inline QString qs(const std::string &s) { return QString::fromStdString(s); }

class PanelTest : public AppTest {
protected:
    void SetUp() override {
        // 10 s panel limit -> 2 s, 5 s discovery limit -> 1 s, 15 s cooldown -> 3 s,
        // resolver stagger 1 s -> 200 ms.
        platform::setTimeScaleForTesting(0.2);
        resetRequestStateForTesting();
        useDirectPanelConfig();
        platform::AppPaths::setVersionForTesting(std::nullopt);
    }
    void TearDown() override {
        resetRequestStateForTesting();
        api_config::clearOverridesForTesting();
        platform::AppPaths::setVersionForTesting(std::nullopt);
        platform::setTimeScaleForTesting(1.0);
    }

    static void setCfg(const char *key, const QString &value) { api_config::setOverrideForTesting(QString::fromLatin1(key), value); }
    static void setCfg(const char *key, const std::string &value) { setCfg(key, qs(value)); }

    // A panel that answers the probe with a site configuration.
    static void serveConfig(FakePanel &panel, const nlohmann::json &site = {{"site_key", "v"}}) {
        panel.on("GET", "/api/v1/guest/comm/config", fakepanel::Answer::data(site));
    }

    // Runs a task expecting failure; gives the failure.
    template<typename T>
    static std::exception_ptr failureOf(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    static std::optional<platform::http::HttpFailure> httpFailureOf(std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const platform::http::HttpFailure &f) {
            return f;
        } catch (...) {
        }
        return std::nullopt;
    }
};
