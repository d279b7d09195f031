#pragma once
// Shared set-up of the panel tests: the program's time on a stepped clock, a clean
// process-wide state of the API code, and configuration values pointing at loopback
// fakes only.

#include "platform/app_paths.h"
#include "config.h"
#include "platform/durations.h"
#include "services/request.h"
#include "support/panel_support.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include "panel/fake_panel.h"

#include <QString>

inline QString qs(const std::string &s) { return QString::fromStdString(s); }

class PanelTest : public AppTest {
protected:
    void SetUp() override {
        resetRequestStateForTesting();
        useDirectPanelConfig();
        platform::AppPaths::setVersionForTesting(std::nullopt);
    }
    void TearDown() override {
        resetRequestStateForTesting();
        api_config::clearOverridesForTesting();
        platform::AppPaths::setVersionForTesting(std::nullopt);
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

    // The failure of a task whose request gets no answer, once the clock has passed
    // the first time limit of `limit` that it waits on (after `arrived` holds: the
    // request has reached the server).
    template<typename T>
    std::exception_ptr failureAtLimit(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                      const std::function<bool()> &arrived = {}) {
        Running<T> running(std::move(task));
        waitUntil([&] {
            return running.over() || ((!arrived || arrived()) && clock.isWaiting(limit, SteppedClock::Kind::limit));
        });
        clock.advance(limit);
        try {
            running.result();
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
    // Whether a failure is a time limit that passed, in whichever phase of the request.
    static bool timedOut(const platform::http::HttpFailure &f) {
        using platform::http::FailureKind;
        return f.kind == FailureKind::connectionTimeout || f.kind == FailureKind::sendTimeout ||
               f.kind == FailureKind::receiveTimeout;
    }

    SteppedClock clock;
};
