#pragma once
// Shared set-up of the tests of a screen's state against a fake panel on loopback: the
// fake panel as the API base, the program's time on a stepped clock, a clean session,
// English texts, and recorders for the toasts and log lines that a state produces.

#include "config.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "services/app_logger.h"
#include "services/request.h"
#include "services/toast.h"
#include "support/panel_support.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include "panel/fake_panel.h"

#include <QObject>
#include <QRegularExpression>

#include <utility>
#include <vector>

using namespace std::chrono_literals;
using fakepanel::Answer;

inline QString qs(const std::string &s) { return QString::fromStdString(s); }

// Toasts a state asked for, in order.
struct ToastLog {
    std::vector<std::pair<ToastKind, QString>> items;

    template<typename State>
    void watch(State *state) {
        QObject::connect(state, &State::toastRequested, state,
                         [this](ToastKind kind, const QString &text) { items.emplace_back(kind, text); });
    }
    bool has(ToastKind kind, const QString &text) const {
        for (const auto &[k, t] : items)
            if (k == kind && t == text) return true;
        return false;
    }
    size_t size() const { return items.size(); }
};

class PanelScreenTest : public AppTest {
protected:
    void SetUp() override {
        resetRequestStateForTesting();
        resetConfigForTesting();
        useDirectPanelConfig();
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        LogBuffer::instance().clear();
        panel.setDefault(Answer::json({{"message", "not scripted"}}, 404));
        panel.on("GET", "/api/v1/guest/comm/config", Answer::data({{"site_key", "v"}}));
        PanelSession::instance().setApiBase(qs(panel.url()));
    }
    void TearDown() override {
        resetRequestStateForTesting();
        resetConfigForTesting();
        api_config::clearOverridesForTesting();
    }

    static QString tr(const char *key, const QStringList &args = {}) { return translate(QString::fromLatin1(key), args); }

    // Log messages (level mark removed) that match `pattern`.
    static QStringList logLines(const QString &pattern) {
        QStringList out;
        const QRegularExpression re(pattern);
        for (const auto &e : LogBuffer::instance().entries()) {
            if (re.match(e.message).hasMatch()) out << e.message;
        }
        return out;
    }
    static QString allLog() {
        QString text;
        for (const auto &e : LogBuffer::instance().entries()) text += e.message + QLatin1Char('\n');
        return text;
    }

    // The JSON body of the i-th request to `path`.
    nlohmann::json bodyOf(const std::string &path, size_t i = 0) const {
        const auto list = panel.requests("POST", "/api/v1/" + path);
        if (i >= list.size()) return nullptr;
        return nlohmann::json::parse(list[i].body, nullptr, false);
    }
    size_t posts(const std::string &path) const { return panel.count("POST", "/api/v1/" + path); }

    SteppedClock clock;
    FakePanel panel;
};
