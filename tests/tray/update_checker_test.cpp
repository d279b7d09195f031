// The update check against the fake panel and a custom update address: the manual
// check's outcomes, the automatic check's single run, the sheet and its buttons.
#include "platform/app_paths.h"
#include "config.h"
#include "support/panel_support.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "services/app_logger.h"
#include "services/panel/auth_service.h"
#include "services/request.h"
#include "components/toast_widget.h"
#include "components/update_sheet.h"
#include "services/update_checker.h"
#include "support/fake_browser.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include "panel/demo_account.h"
#include "panel/fake_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <memory>

namespace {

using fakepanel::Answer;
using nlohmann::json;
using namespace std::chrono_literals;

QString qs(const std::string &s) { return QString::fromStdString(s); }
// Expected texts go through the same lookup as the application's own, so the tests hold on to the
// translation key and its arguments, not to the English wording.
QString tr(const char *key, QStringList args = {}) { return translate(QString::fromLatin1(key), args); }

// Every test gets a freshly reset checker at version 1.2.3+45, a scripted panel and a visible
// window. The checker, configuration, session and log are shared by the whole process, so both
// SetUp and TearDown reset state that would leak from one test into the next.
class UpdateTest : public AppTest {
protected:
    void SetUp() override {
        resetRequestStateForTesting();
        resetConfigForTesting();
        useDirectPanelConfig();
        api_config::setOverrideForTesting(QStringLiteral("update_url"), QString());
        platform::Localization::instance().setLocale(QStringLiteral("en"));
        LogBuffer::instance().clear();
        UpdateChecker::resetForTesting();
        // The build number is part of the setting on purpose: the toasts, the sheet and the log
        // are all expected to show plain 1.2.3. Tests that call resetForTesting() midway and go on
        // to compare versions set the version again after it.
        platform::AppPaths::setVersionForTesting(QStringLiteral("1.2.3+45"));
        // The panel answers below carry the macOS keys.
        UpdateChecker::platformForTesting = QStringLiteral("macos");
        // A path without an answer of its own gets this 404, so a request that a test did not
        // script ends as a failed one.
        panel.setDefault(Answer::json({{"message", "not scripted"}}, 404));
        // The manual check takes its token from this answer, while the automatic check is handed
        // one by its caller. The two differ in the tests, so the token a request carries tells
        // which way it came.
        panel.on("GET", "/api/v1/user/getSubscribe", Answer::data({{"token", "tok-123"}, {"email", "a@b.c"}}));
        PanelSession::instance().setApiBase(qs(panel.url()));
        window = std::make_unique<QWidget>();
        window->resize(400, 647);
        // The window has to be shown: a child of a hidden window never counts as visible, and
        // sheet() would then find nothing.
        window->show();
    }
    void TearDown() override {
        // Goes before the window is destroyed, because the sheet is looked up among the window's
        // children and a check may still be waiting for its answer.
        closeSheets();
        window.reset();
        UpdateChecker::resetForTesting();
        resetRequestStateForTesting();
        resetConfigForTesting();
        api_config::clearOverridesForTesting();
    }

    void versionAnswer(const json &data) { panel.on("GET", "/api/v1/client/app/getVersion", Answer::data(data)); }

    // The update sheet on screen (a closed one may wait for its deletion).
    UpdateSheet *sheet() const {
        for (UpdateSheet *s : window->findChildren<UpdateSheet *>())
            if (s->isVisible()) return s;
        return nullptr;
    }
    void closeSheets() {
        if (window)
            if (auto *s = sheet()) closeSheet(s);
    }

    // What the user got to see from one manual check: the toasts that were not already fading, and
    // whether a sheet opened, with the text of its version line.
    struct Outcome {
        std::vector<std::pair<ToastKind, QString>> toasts;
        bool sheet = false;
        QString sheetText;
    };

    // Runs the manual check; a sheet that opens is recorded and closed with "later".
    // `limitPassed`: the check's request gets no answer, and its time limit of that
    // length passes.
    Outcome manual(std::optional<std::chrono::milliseconds> limitPassed = std::nullopt) {
        auto run = platform::share(UpdateChecker::manualCheck(window.get(), browser));
        Outcome out;
        if (limitPassed) clock.pass(*limitPassed, SteppedClock::Kind::limit);
        // A check that opens a sheet does not settle until the sheet is answered, so waiting for
        // the end alone would hang. Either event lets the helper go on.
        waitUntil([&] { return run.isSettled() || sheet() != nullptr; });
        if (UpdateSheet *s = sheet()) {
            out.sheet = true;
            out.sheetText = s->versionLabel()->text();
            s->laterButton()->click();
            waitUntil([&] { return run.isSettled(); });
        }
        for (ToastWidget *t : window->findChildren<ToastWidget *>()) {
            // A toast already on its way out is not counted, so each message is recorded once.
            if (t->isDismissing()) continue;
            out.toasts.emplace_back(t->kind(), t->message());
            t->dismiss();
        }
        // Waits until the dismissed toasts are really gone; one left over would otherwise still be
        // a child of the window in the next run.
        waitUntil([&] { return window->findChildren<ToastWidget *>().isEmpty(); });
        // Widgets given to deleteLater() are freed by the event loop, which may not have come
        // round to it here. Sending these events by hand removes a closed sheet before the next
        // search through the window's children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return out;
    }

    // Members are made in this order and destroyed in reverse, so the clock is in place before the
    // panel and the window and outlives both.
    SteppedClock clock;
    fakepanel::FakePanel panel;
    std::unique_ptr<QWidget> window;
    // What the update sheet handed to the browser.
    QStringList opened;
    // Records the address in place of opening it. It writes to `opened`, which is declared before
    // it and therefore outlives it.
    FakeBrowser browser{[this](const QUrl &url) {
        opened << url.toString();
        return true;
    }};
};

// Uses plain TEST without the fixture, as the comparison works on its two strings alone and needs
// neither panel nor window.
TEST(UpdateNeedsUpdate, ComparesTheFirstThreeNumbers) {
    struct Case {
        const char *current;
        const char *target;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.4", true},     {"1.2.3", "1.2.3", false},      {"1.2.3", "1.2.3+45", false},
        {"1.2", "1.2.0", false},      {"1.2.0", "1.2.1", true},       {"1.9.9", "2.0.0", true},
        {"2.0.0", "1.9.9", false},    {"1.2.3", "1.2.3-beta", false}, {"1.2.2", "1.2.3-beta", false},
        {"1.2.0", "1.2.3-beta", false}, {"1.2.3.9", "1.2.3.10", false}, {"1.10.0", "1.9.0", false},
        {"", "0.0.1", true},          {"x.y", "0.0.0", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateChecker::needsUpdate(QString::fromLatin1(c.current), QString::fromLatin1(c.target)), c.newer)
            << c.current << " -> " << c.target;
}

TEST_F(UpdateTest, ManualCheckOutcomesAgainstThePanel) {
    // One row of the table: `script` changes the panel's answers for that row, and an empty
    // `toast` means that no toast at all may appear.
    struct Case {
        const char *name;
        std::function<void(fakepanel::FakePanel &)> script;
        std::optional<std::pair<ToastKind, QString>> toast;
        bool sheet;
    };
    // The rows pin down which failure gives which message. A version answer that fails, lacks data
    // or names no usable address gives the info toast "check failed". A field of the wrong type,
    // or a failing subscription request, gives the error toast "retry". A null version counts as
    // no entry for the platform, whereas a version without an address counts as a failed check.
    const Case cases[] = {
        {"newer version: the sheet",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"macos_version", "1.3.0"}, {"macos_download_url", "https://dl.example/app.dmg"}})); },
         std::nullopt, true},
        {"same version with a build number",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"macos_version", "1.2.3+7"}, {"macos_download_url", "https://dl.example/app.dmg"}})); },
         std::make_pair(ToastKind::success, tr("update.already_latest_v", {"1.2.3"})), false},
        {"no entry for this platform",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"windows_version", "9.0.0"}, {"windows_download_url", "https://dl.example/app.exe"}, {"macos_version", nullptr}})); },
         std::make_pair(ToastKind::info, tr("update.no_platform_update")), false},
        {"no download address, newer version",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"macos_version", "9.0.0"}})); },
         std::make_pair(ToastKind::info, tr("update.check_failed")), false},
        {"empty version",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"macos_version", ""}, {"macos_download_url", "https://x.example"}})); },
         std::make_pair(ToastKind::info, tr("update.check_failed")), false},
        {"an address that is not http or https",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"macos_version", "9.0.0"}, {"macos_download_url", "file:///Applications/Evil.app"}})); },
         std::make_pair(ToastKind::info, tr("update.check_failed")), false},
        {"version request fails",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::json({{"message", "boom"}}, 500)); },
         std::make_pair(ToastKind::info, tr("update.check_failed")), false},
        {"version answer without data",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::json({{"status", "ok"}})); },
         std::make_pair(ToastKind::info, tr("update.check_failed")), false},
        {"version of the wrong kind",
         [](auto &p) { p.on("GET", "/api/v1/client/app/getVersion", Answer::data({{"macos_version", 2}, {"macos_download_url", "https://x.example"}})); },
         std::make_pair(ToastKind::error, tr("update.check_retry")), false},
        {"subscription without data",
         [](auto &p) { p.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "ok"}})); },
         std::make_pair(ToastKind::info, tr("update.no_subscribe_info")), false},
        {"subscription with an empty token",
         [](auto &p) { p.on("GET", "/api/v1/user/getSubscribe", Answer::data({{"token", ""}})); },
         std::make_pair(ToastKind::info, tr("update.no_subscribe_info")), false},
        {"subscription token that is not text",
         [](auto &p) { p.on("GET", "/api/v1/user/getSubscribe", Answer::data({{"token", 5}})); },
         std::make_pair(ToastKind::error, tr("update.check_retry")), false},
        {"subscription request fails",
         [](auto &p) { p.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "down"}}, 500)); },
         std::make_pair(ToastKind::error, tr("update.check_retry")), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows replace the subscription answer, so the good one is put back before each row.
        panel.on("GET", "/api/v1/user/getSubscribe", Answer::data({{"token", "tok-123"}}));
        // Without a version answer the request falls to the default 404, which would end in "check
        // failed". The subscription rows expect other messages, so they also show that the check
        // stops before asking for the version.
        panel.remove("GET", "/api/v1/client/app/getVersion");
        c.script(panel);
        const Outcome out = manual();
        EXPECT_EQ(out.sheet, c.sheet);
        if (c.toast) {
            // Has to be an ASSERT: the lines below read the first element, which does not exist in
            // an empty list.
            ASSERT_EQ(out.toasts.size(), 1u);
            EXPECT_EQ(out.toasts[0].first, c.toast->first);
            EXPECT_EQ(out.toasts[0].second, c.toast->second);
        } else {
            EXPECT_TRUE(out.toasts.empty());
        }
    }
    EXPECT_TRUE(opened.isEmpty()) << "\"later\" opens nothing";
    // The panel was asked with the subscription's token.
    const auto asked = panel.requests("GET", "/api/v1/client/app/getVersion");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().param("token"), "tok-123");
}

// Offline mode ends the check before any request leaves: the panel counts zero requests on all
// paths, the subscription included.
TEST_F(UpdateTest, OfflineModeGivesTheRetryToast) {
    enterOfflineMode();
    const Outcome out = manual();
    ASSERT_EQ(out.toasts.size(), 1u);
    EXPECT_EQ(out.toasts[0], std::make_pair(ToastKind::error, tr("update.check_retry")));
    EXPECT_EQ(panel.count(), 0u);
}

TEST_F(UpdateTest, TheSheetShowsBothVersionsAndOpensTheAddressAfterClosing) {
    // The extra field "other" checks that keys the checker does not know are passed over.
    versionAnswer({{"macos_version", "1.4.0"}, {"macos_download_url", "https://dl.example/app.dmg"}, {"other", 1}});
    // Started by hand, because manual() would answer the sheet with "later".
    auto run = platform::share(UpdateChecker::manualCheck(window.get(), browser));
    waitUntil([&] { return sheet() != nullptr; });
    UpdateSheet *s = sheet();
    EXPECT_EQ(s->titleLabel()->text(), tr("update.new_version"));
    EXPECT_EQ(s->versionLabel()->text(), tr("update.current_version", {"1.2.3", "1.4.0"}));
    // The version text comes from a server, so the label must show it literally and not interpret
    // markup in it.
    EXPECT_EQ(s->versionLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(s->updateButton()->text(), tr("update.go_update"));
    EXPECT_EQ(s->laterButton()->text(), tr("update.later"));
    s->updateButton()->click();
    // The address is handed to the browser before the check settles, so `opened` can be read right
    // after this wait.
    waitUntil([&] { return run.isSettled(); });
    EXPECT_EQ(opened, QStringList({"https://dl.example/app.dmg"}));
    EXPECT_EQ(sheet(), nullptr) << "closed before the address opens";
    EXPECT_TRUE(window->findChildren<ToastWidget *>().isEmpty());

    // Nothing is remembered: the next manual check offers it again.
    const Outcome again = manual();
    EXPECT_TRUE(again.sheet);
}

TEST_F(UpdateTest, CustomAddressPlainEncryptedAndSlow) {
    // A second server plays the custom address, so requests to it and to the panel are counted
    // apart.
    fakepanel::FakePanel updates;
    const QString address = qs(updates.url()) + QStringLiteral("/latest.json");
    api_config::setOverrideForTesting(QStringLiteral("update_url"), address);
    // A decoy: if the panel were asked after all, the sheet would offer 9.9.9 and not the 1.5.0
    // expected below.
    versionAnswer({{"macos_version", "9.9.9"}, {"macos_download_url", "https://panel.example"}});
    const json info = {{"macos_version", "1.5.0"}, {"macos_download_url", "https://dl.example/1.5.0.dmg"}};

    // Plain JSON, no secret.
    updates.on("GET", "/latest.json", Answer::text(info.dump(), 200, "text/plain"));
    Outcome out = manual();
    EXPECT_TRUE(out.sheet);
    EXPECT_TRUE(out.sheetText.contains(QStringLiteral("1.5.0")));
    EXPECT_EQ(panel.count("GET", "/api/v1/client/app/getVersion"), 0u) << "the panel is not asked";
    const auto sent = updates.requests("GET", "/latest.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(qs(sent[0].header("User-Agent")).contains(QStringLiteral("/v"))) << "the application's User-Agent";

    // A plain body passes unchanged even with a secret.
    api_config::setOverrideForTesting(QStringLiteral("api_secret"), QStringLiteral("s3cret"));
    out = manual();
    EXPECT_TRUE(out.sheet);

    // Encrypted in the password format with the API secret.
    updates.on("GET", "/latest.json",
               Answer::text(fakepanel::FakePanel::encrypt(info.dump(), "s3cret"), 200, "text/plain"));
    out = manual();
    EXPECT_TRUE(out.sheet);
    EXPECT_TRUE(out.sheetText.contains(QStringLiteral("1.5.0")));

    // No answer within the 5 s limit: a failed check.
    auto never = std::make_shared<fakepanel::Gate>();
    updates.on("GET", "/latest.json", Answer::text(info.dump(), 200, "text/plain").until(never));
    // The stepped clock passes the limit, so the test does not sit through it. The length comes
    // from the application's own constant and follows it if that changes.
    out = manual(platform::durations::updateCheckReceiveTimeout());
    EXPECT_FALSE(out.sheet);
    ASSERT_EQ(out.toasts.size(), 1u);
    EXPECT_EQ(out.toasts[0], std::make_pair(ToastKind::info, tr("update.check_failed")));

    // Not status 200, and a body that is not a JSON object.
    updates.on("GET", "/latest.json", Answer::text(info.dump(), 204, "text/plain"));
    out = manual();
    EXPECT_EQ(out.toasts, (std::vector<std::pair<ToastKind, QString>>{{ToastKind::info, tr("update.check_failed")}}));
    // Valid JSON, but an array: being parseable is not enough, the top level has to be an object.
    updates.on("GET", "/latest.json", Answer::text("[1,2]", 200, "text/plain"));
    out = manual();
    EXPECT_EQ(out.toasts, (std::vector<std::pair<ToastKind, QString>>{{ToastKind::info, tr("update.check_failed")}}));
    updates.stop();
}

TEST_F(UpdateTest, AutomaticCheckRunsOncePerProcessEvenAfterAFailure) {
    panel.on("GET", "/api/v1/client/app/getVersion", Answer::json({{"message", "down"}}, 500));
    runTask(UpdateChecker::check(window.get(), QStringLiteral("tok-auto"), browser));
    // The flag is set although the request failed, so a failure uses up the single automatic run
    // too.
    EXPECT_TRUE(UpdateChecker::_autoChecked);
    EXPECT_EQ(panel.count("GET", "/api/v1/client/app/getVersion"), 1u);
    // The token is the caller's and not the one in the fixture's subscription answer.
    EXPECT_EQ(panel.requests("GET", "/api/v1/client/app/getVersion")[0].param("token"), "tok-auto");
    EXPECT_TRUE(window->findChildren<ToastWidget *>().isEmpty()) << "the user sees nothing";

    // This answer would open a sheet if it were read, so the missing sheet below shows that the
    // second call really stopped early.
    versionAnswer({{"macos_version", "2.0.0"}, {"macos_download_url", "https://dl.example"}});
    runTask(UpdateChecker::check(window.get(), QStringLiteral("tok-auto"), browser));
    EXPECT_EQ(panel.count("GET", "/api/v1/client/app/getVersion"), 1u) << "the second call does nothing";
    EXPECT_EQ(sheet(), nullptr);
}

TEST_F(UpdateTest, AutomaticCheckOffersANewerVersion) {
    versionAnswer({{"macos_version", "1.3.0"}, {"macos_download_url", "https://dl.example/app.dmg"}});
    // Shared and polled, not run to its end: the check waits for the sheet's answer, which this
    // test gives only afterwards.
    auto run = platform::share(UpdateChecker::check(window.get(), QStringLiteral("tok"), browser));
    waitUntil([&] { return sheet() != nullptr; });
    sheet()->updateButton()->click();
    waitUntil([&] { return run.isSettled(); });
    EXPECT_EQ(opened, QStringList({"https://dl.example/app.dmg"}));
    bool logged = false;
    for (const auto &e : LogBuffer::instance().entries())
        logged = logged || e.message.contains(QStringLiteral("[UpdateChecker] current=1.2.3, target=1.3.0"));
    EXPECT_TRUE(logged);
}

TEST_F(UpdateTest, OnlyTheBuildsOwnPlatformKeysAreOffered) {
    // Drops the fixture's macOS setting, so platformName() falls back to what the build itself
    // names.
    UpdateChecker::platformForTesting.reset();
    ASSERT_EQ(UpdateChecker::platformName(), QStringLiteral("linux")) << "the Linux build's setting";
    versionAnswer({{"macos_version", "9.0.0"}, {"macos_download_url", "https://dl.example/app.dmg"}});
    // The same answer is met with silence by the automatic check and with an info toast by the
    // manual one below.
    runTask(UpdateChecker::check(window.get(), QStringLiteral("tok"), browser));
    EXPECT_EQ(sheet(), nullptr) << "no macOS download on Linux";
    Outcome out = manual();
    EXPECT_FALSE(out.sheet);
    EXPECT_EQ(out.toasts, (std::vector<std::pair<ToastKind, QString>>{{ToastKind::info, tr("update.no_platform_update")}}));

    // The macOS entry stays beside the Linux one, so the sheet can only come from picking the
    // right keys.
    versionAnswer({{"macos_version", "9.0.0"}, {"linux_version", "9.0.0"}, {"linux_download_url", "https://dl.example/app.AppImage"}});
    UpdateChecker::resetForTesting();
    platform::AppPaths::setVersionForTesting(QStringLiteral("1.2.3"));
    out = manual();
    EXPECT_TRUE(out.sheet);
    closeSheets();

    // A build without keys asks nobody and offers nothing.
    UpdateChecker::resetForTesting();
    // A value that is set but names no platform, unlike reset() above, which falls back to the
    // build's own name. The reset before it also lets the automatic check run again; otherwise its
    // single run being used up could explain the missing request.
    UpdateChecker::platformForTesting = QString();
    // Earlier steps of this test have already asked the panel, so the count is compared with this
    // one and not with zero.
    const size_t asked = panel.requests("GET", "/api/v1/client/app/getVersion").size();
    runTask(UpdateChecker::check(window.get(), QStringLiteral("tok"), browser));
    out = manual();
    EXPECT_FALSE(out.sheet);
    EXPECT_EQ(panel.requests("GET", "/api/v1/client/app/getVersion").size(), asked);
}

// The demo account's version answer names this build's platform: checking for updates
// in the demo tells that the version is the latest.
TEST_F(UpdateTest, TheDemoAccountAnswersForThisPlatform) {
    UpdateChecker::platformForTesting.reset();
    platform::AppPaths::setVersionForTesting(QStringLiteral("1.0.0"));
    const auto account = fakepanel::DemoAccount::fromFile(fakepanel::DemoAccount::defaultDataFile());
    fakepanel::FakePanel demo;
    account.install(demo);
    // Has to come before the sign-in, which together with the check that follows must reach the
    // demo panel and not the fixture's.
    PanelSession::instance().setApiBase(qs(demo.url()));
    // The inner task signs in and the outer one saves its result; both are finished before the
    // check starts.
    runTask(saveAuthToken(runTask(AuthService::signIn(qs(account.email()), qs(account.password())))));
    const Outcome out = manual();
    EXPECT_FALSE(out.sheet);
    EXPECT_EQ(out.toasts, (std::vector<std::pair<ToastKind, QString>>{{ToastKind::success, tr("update.already_latest_v", {"1.0.0"})}}));
}

TEST_F(UpdateTest, AutomaticCheckShowsNothingForAnUnusableAnswerOrAGoneScreen) {
    // The version is newer and the address is present, so only the address's scheme can keep the
    // sheet away.
    versionAnswer({{"macos_version", "3.0.0"}, {"macos_download_url", "javascript:alert(1)"}});
    runTask(UpdateChecker::check(window.get(), QStringLiteral("tok"), browser));
    EXPECT_EQ(sheet(), nullptr);

    // Without this reset the second check would return at once, its single run being used up, and
    // the part about the deleted screen would prove nothing.
    UpdateChecker::resetForTesting();
    platform::AppPaths::setVersionForTesting(QStringLiteral("1.0.0"));
    UpdateChecker::platformForTesting = QStringLiteral("macos");
    versionAnswer({{"macos_version", "3.0.0"}, {"macos_download_url", "https://dl.example"}});
    panel.on("GET", "/api/v1/client/app/getVersion",
             Answer::data({{"macos_version", "3.0.0"}, {"macos_download_url", "https://dl.example"}}).after(100ms));
    // A child of the window, so a sheet that opened on the window in spite of the deletion would
    // still be found by sheet().
    auto *screen = new QWidget(window.get());
    auto run = platform::share(UpdateChecker::check(screen, QStringLiteral("tok"), browser));
    // Deleted at once, while the delayed answer is still outstanding. The check must notice that
    // its screen is gone when the answer arrives, and still settle.
    delete screen;
    waitUntil([&] { return run.isSettled(); });
    EXPECT_EQ(sheet(), nullptr);
}

} // namespace
