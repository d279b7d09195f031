// The home view: redraws gathered to at most one per frame and none while hidden, the
// refresh icon's animation running only while a refetch runs and the view is shown, the
// connection's state in words, and every text readable on what lies under it.

#include "platform/app_paths.h"
#include "scripted_engine.h"

#include "screens/dash/home/home_build_nodes.h"
#include "screens/dash/home/home_build_notices.h"
#include "screens/dash/home/home_colors.h"
#include "screens/dash/home/home_page.h"
#include "services/payment_return.h"
#include "services/update_checker.h"
#include "support/label_fit.h"
#include "support/render_support.h"
#include "support/window_focus.h"

#include "platform/async.h"
#include "platform/navigation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <map>

namespace {

class HomeViewTest : public ScriptedHomeTest {
protected:
    // A shown page whose state has settled after its first fetch and fill.
    void openPage() {
        page = std::make_unique<HomePage>(connection(), std::function<void()>());
        page->resize(440, 780);
        page->show();
        home = page->state();
        runUntil([&] { return !home->connection().allNodes().isEmpty() && !home->connection().latencyLoading() && !home->connection().nodeLatency().empty(); });
        settle();
    }
    // The view's refresh after the last change has come, and the layouts it raised.
    void settle() {
        waitUntil([&] { return !page->viewRefreshPending(); });
        SteppedClock::settle();
    }
    void TearDown() override {
        page.reset();
        render::resetTheme();
        ScriptedHomeTest::TearDown();
    }

    std::unique_ptr<HomePage> page;
    HomePageState *home = nullptr;
};

// The WCAG 2 contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b) {
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto luminance = [&](const QColor &c) {
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double hi = std::max(luminance(a), luminance(b));
    const double lo = std::min(luminance(a), luminance(b));
    return (hi + 0.05) / (lo + 0.05);
}

// The colour most of the pixels on the outline of `r` have: what lies under a label.
QColor underneath(const QImage &image, const QRect &r) {
    std::map<QRgb, int> counts;
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y : {r.top(), r.bottom()}) ++counts[image.pixel(x, y)];
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x : {r.left(), r.right()}) ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first);
}

} // namespace

TEST_F(HomeViewTest, TheCardSaysNotProtectedUntilTrafficGoesThroughTheCore) {
    openPage();
    auto *status = page->findChild<QLabel *>(QStringLiteral("connectionStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), tr("home.not_protected")) << "a running core with both switches off";
    runTask(home->connection().toggleHttpProxy());
    settle();
    EXPECT_EQ(status->text(), tr("home.connected"));
}

TEST_F(HomeViewTest, TheHeadlineSaysConnectedOnlyWhileACoreCarriesTheTraffic) {
    // Enhanced mode on, then the core ends twice within a minute: it stays stopped.
    platform::Preferences::setBool("daemon_prompt_declined", true);
    openPage();
    auto *hero = page->findChild<QWidget *>(QStringLiteral("hero"));
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->accessibleName(), tr("home.not_connected")) << "a running core with both switches off";
    runTask(home->connection().toggleTunMode());
    ASSERT_TRUE(runningCore().tun);
    settle();
    EXPECT_EQ(hero->accessibleName(), tr("home.connected"));

    for (int end = 0; end < 2; ++end) {
        engine.running = false;
        runEngine(SingboxService::coreExitedOnItsOwn(9, true, QString()));
        drainChain(home);
    }
    ASSERT_TRUE(home->connection().startsHalted());
    settle();
    EXPECT_EQ(hero->accessibleName(), tr("home.not_connected")) << "no core carries any traffic";
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("connectionStatus"))->text(), tr("home.connect_failed"));
}

TEST_F(HomeViewTest, EveryTextReadsOnItsSurfaceInBothThemes) {
    // Every text the view paints, for the configured seed and seeds far from it.
    for (const char *seed : {"#A8D5BA", "#22B83D", "#FFD54F", "#0D47A1", "#E91E63", "#FFFFFF"}) {
        for (const bool dark : {false, true}) {
            for (const auto &t : HomeColors::of(AppTheme::fromSeed(QColor(seed), dark)).texts()) {
                EXPECT_GE(contrast(t.text, t.surface), 4.5)
                    << seed << (dark ? " dark: " : " light: ") << t.what.toStdString() << " " << t.text.name().toStdString()
                    << " on " << t.surface.name().toStdString();
            }
        }
    }

    // The labels as drawn, against the pixels around them: the delays of three kinds.
    engine.now = QStringLiteral("HK 01");
    engine.cached = {{"HK 01", 120}};
    openPage();
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        for (const int delay : {120, 500, 1200}) {
            engine.cached = {{"HK 01", delay}};
            emit EngineState::instance().coreRestarted();
            runUntil([&] { return home->connection().nodeLatency().count("HK 01") && home->connection().nodeLatency().at("HK 01") == delay; });
            settle();
            const QImage image = page->grab().toImage();
            int checked = 0;
            for (QLabel *label : page->findChildren<QLabel *>()) {
                if (!label->isVisible() || label->text().isEmpty()) continue;
                label->ensurePolished();
                const QColor text = label->palette().color(label->foregroundRole());
                const QColor under = underneath(image, QRect(label->mapTo(page.get(), QPoint(0, 0)), label->size()));
                EXPECT_GE(contrast(text, under), 4.5) << (dark ? "dark: " : "light: ") << label->text().toStdString() << " "
                                                      << text.name().toStdString() << " on " << under.name().toStdString();
                ++checked;
            }
            EXPECT_GE(checked, 8);
        }
    }
}

// The home page in the window's fixed size, in each language, with every card it can
// show (plan, reset day, notices) and the node list open over it: no label is cut, and
// the tooltip of a node with a long name shows whole inside the window.
TEST_F(HomeViewTest, EveryLabelFitsTheWindowInEveryLanguage) {
    json list = servers();
    list.push_back({{"type", "shadowsocks"}, {"name", "Hong Kong IPLC Premium 03 | Netflix Disney+ HBO Max | x1.5 | 10Gbps|backup-line-hk-03"},
                    {"host", "203.0.113.12"}, {"port", 8388}, {"cipher", "aes-256-gcm"}, {"rate", 1.5}});
    setServers(list);
    setSubscription({{"reset_day", 12}});
    panel.on("GET", "/api/v1/user/notice/fetch",
             Answer::data(json::array({{{"id", 1}, {"title", "Maintenance"}, {"show", 1}, {"updated_at", 1700000001}}})));
    openPage();
    runUntil([&] { return home->notices()->notices().size() == 1; });
    home->notices()->pause();
    page->resize(fit::kWindowWidth, fit::kWindowHeight);
    fit::inEveryLanguage([&](const QString &locale) {
        settle();
        fit::settle(page.get());
        EXPECT_TRUE(fit::fits(page.get(), locale + QStringLiteral(" home")));
        auto shown = platform::share(showNodeSelector(home, page.get(), HomeLook{AppTheme::current(), false, 1.0}));
        runUntil([] { return !platform::Sheet::openSheets().isEmpty(); });
        settle();
        fit::settle(page.get());
        EXPECT_TRUE(fit::fits(platform::Sheet::openSheets().last(), locale + QStringLiteral(" nodes")));
        platform::Sheet::closeAll();
        runUntil([&] { return shown.isSettled(); });
    });
}

// A plan without servers: what the node card says of it fits the window in every
// language.
TEST_F(HomeViewTest, APlanWithoutServersSaysSoInEveryLanguage) {
    setServers(json::array());
    panel.on("GET", "/sub", Answer::text(""));
    page = std::make_unique<HomePage>(connection(), std::function<void()>());
    page->resize(fit::kWindowWidth, fit::kWindowHeight);
    page->show();
    home = page->state();
    runUntil([&] { return home->connection().noServers(); });
    fit::inEveryLanguage([&](const QString &locale) {
        settle();
        fit::settle(page.get());
        EXPECT_EQ(nodeCardModel(*home).secondLine, translate(QStringLiteral("home.no_servers")));
        EXPECT_TRUE(fit::fits(page.get(), locale + QStringLiteral(" home without servers")));
    });
}

// The header names the application as the window and the tray do: the configured title.
TEST_F(HomeViewTest, TheHeaderSaysTheConfiguredTitle) {
    const QString path = env.path() + QStringLiteral("/config.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"title": "Ruvane VPN"})");
    file.close();
    qputenv("QELM_CONFIG", path.toUtf8());
    resetConfigForTesting();
    openPage();
    QStringList texts;
    for (const QLabel *label : page->findChildren<QLabel *>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Ruvane VPN"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("QELM")));
    qunsetenv("QELM_CONFIG");
    resetConfigForTesting();
}

TEST_F(HomeViewTest, ABurstOfChangesIsDrawnAtMostOncePerFrameAndNotAtAllWhileHidden) {
    openPage();
    const int before = page->viewRefreshCount();
    QElapsedTimer watch;
    watch.start();
    for (int i = 0; i < 500; ++i) emit home->changed();
    settle();
    const int drawn = page->viewRefreshCount() - before;
    EXPECT_GE(drawn, 1);
    EXPECT_LE(drawn, watch.elapsed() / 16 + 2) << drawn << " redraws in " << watch.elapsed() << " ms";

    page->hide();
    const int hidden = page->viewRefreshCount();
    for (int i = 0; i < 50; ++i) emit home->changed();
    settle();
    EXPECT_EQ(page->viewRefreshCount(), hidden);
    page->show();
    EXPECT_EQ(page->viewRefreshCount(), hidden + 1) << "what changed meanwhile is drawn on show";
    settle();
    EXPECT_EQ(page->viewRefreshCount(), hidden + 1);
}

// What each widget of the page painted while it ran: a refresh that changes nothing on
// screen (a latency result for a node the page does not show) paints nothing.
std::map<QString, int> paintsDuring(QWidget *page, const std::function<void()> &run) {
    struct Counter : QObject {
        QWidget *page;
        std::map<QString, int> paints;
        bool eventFilter(QObject *o, QEvent *e) override {
            auto *w = qobject_cast<QWidget *>(o);
            if (e->type() == QEvent::Paint && w && (w == page || page->isAncestorOf(w)))
                ++paints[QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ') + o->objectName()];
            return false;
        }
    } counter;
    counter.page = page;
    qApp->installEventFilter(&counter);
    run();
    qApp->removeEventFilter(&counter);
    return counter.paints;
}

TEST_F(HomeViewTest, ARefreshThatChangesNothingOnScreenPaintsNothing) {
    openPage();
    const int before = page->viewRefreshCount();
    const auto paints = paintsDuring(page.get(), [&] {
        for (int i = 0; i < 5; ++i) {
            emit home->changed();
            settle();
        }
    });
    EXPECT_GE(page->viewRefreshCount(), before + 5);
    for (const auto &[widget, count] : paints) ADD_FAILURE() << widget.toStdString() << " painted " << count << " times";
}

TEST_F(HomeViewTest, ATurnOfTheNoticesRedrawsTheCarouselAlone) {
    panel.on("GET", "/api/v1/user/notice/fetch",
             Answer::data(json::array({{{"id", 1}, {"title", "First"}, {"show", 1}, {"updated_at", 1700000001}},
                                       {{"id", 2}, {"title", "Second"}, {"show", 1}, {"updated_at", 1700000002}}})));
    openPage();
    runUntil([&] { return home->notices()->notices().size() == 2; });
    settle();
    auto *carousel = page->findChild<NoticeCarousel *>();
    ASSERT_NE(carousel, nullptr);
    // Held still (the turning timer passes with the waits that runUntil lets pass), then
    // moved by hand.
    home->notices()->pause();
    settle();
    const QStringList titles{QStringLiteral("First"), QStringLiteral("Second")};
    const int shown = home->notices()->index();
    EXPECT_EQ(carousel->shownTitle(), titles[shown]);

    const int before = page->viewRefreshCount();
    home->notices()->showPage(1 - shown);
    EXPECT_EQ(carousel->shownTitle(), titles[1 - shown]);
    settle();
    EXPECT_EQ(page->viewRefreshCount(), before) << "the rest of the home screen stays as drawn";
}

TEST_F(HomeViewTest, TheRefreshIconTurnsOnlyWhileARefetchRunsAndTheViewIsShown) {
    openPage();
    EXPECT_FALSE(page->viewAnimating());

    // A refetch whose answer the panel holds.
    auto answer = std::make_shared<fakepanel::Gate>();
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::data({{"plan_id", 1}, {"token", "t"}}).until(answer));
    platform::spawn(home->connection().fetchSubscribe());
    ASSERT_TRUE(home->connection().refreshSpinning());
    runUntil([&] { return page->viewAnimating(); });
    page->hide();
    EXPECT_FALSE(page->viewAnimating());
    page->show();
    EXPECT_TRUE(page->viewAnimating());

    answer->open();
    runUntil([&] { return !home->connection().refreshSpinning(); });
    runUntil([&] { return !page->viewAnimating(); });
}

TEST_F(HomeViewTest, TheAutomaticUpdateOfferGoesWithTheHomePage) {
    UpdateChecker::resetForTesting();
    platform::AppPaths::setVersionForTesting(QStringLiteral("1.0.0"));
    // The answer's keys are those of the build's platform, here a macOS build's.
    UpdateChecker::platformForTesting = QStringLiteral("macos");
    panel.on("GET", "/api/v1/client/app/getVersion",
             Answer::data({{"macos_version", "9.0.0"}, {"macos_download_url", "https://dl.example/app.dmg"}}));
    // The page inside a window, as in the dashboard.
    QWidget window;
    window.resize(440, 780);
    auto *inWindow = new HomePage(connection(), std::function<void()>(), &window);
    inWindow->resize(window.size());
    window.show();
    runUntil([] { return platform::Sheet::openSheets().size() == 1; });

    // Signing out takes the page away: its offer must not stay over what follows.
    delete inWindow;
    runUntil([] { return platform::Sheet::openSheets().isEmpty(); });
    UpdateChecker::resetForTesting();
}

TEST_F(HomeViewTest, TheRefreshButtonSaysHowTheFetchWent) {
    openPage();
    std::vector<std::pair<ToastKind, QString>> said;
    QObject::connect(home, &HomePageState::toastRequested, home,
                     [&said](ToastKind kind, const QString &text) { said.emplace_back(kind, text); });
    QPushButton *refresh = nullptr;
    for (auto *b : page->findChildren<QPushButton *>(QStringLiteral("subscribeRefresh")))
        if (b->isVisible()) refresh = b;
    ASSERT_NE(refresh, nullptr);

    QTest::mouseClick(refresh, Qt::LeftButton);
    runUntil([&] { return !said.empty(); });
    EXPECT_EQ(said.back(), std::make_pair(ToastKind::success, tr("home.refreshed")));

    // The panel refuses: the subscription shown stays, and the reason is said.
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "Under maintenance"}}, 500));
    said.clear();
    QTest::mouseClick(refresh, Qt::LeftButton);
    runUntil([&] { return !said.empty(); });
    EXPECT_EQ(said.back(), std::make_pair(ToastKind::error, translate("home.refresh_failed", {QStringLiteral("Under maintenance")})));
    EXPECT_TRUE(home->connection().subscribe().has_value());
}

// The plan is read again when the window or the page comes back into view while a payment
// goes on in the browser, and when an order turns paid; a return with no payment awaited
// (none, or one of the account signed in before) reads nothing.
TEST_F(HomeViewTest, BackFromPayingInTheBrowserOrAnOrderPaidThePlanIsReadAgain) {
    openPage();
    const struct {
        const char *name;
        std::function<void()> happen;
        bool reads;
    } cases[] = {
        {"back to the window", [&] { PaymentReturn::instance().expect("T-1"); ASSERT_TRUE(leaveAndComeBack(*page)); }, true},
        {"the page shown again", [&] { PaymentReturn::instance().expect("T-2"); page->hide(); page->show(); }, true},
        {"an order paid", [&] { PaymentReturn::instance().orderSettled("T-3", true); }, true},
        {"back with no payment awaited", [&] { PaymentReturn::instance().resetForTesting(); ASSERT_TRUE(leaveAndComeBack(*page)); }, false},
        {"back after another sign-in", [&] {
             PaymentReturn::instance().expect("T-4");
             PanelSession::instance().setToken(QStringLiteral("another account"));
             ASSERT_TRUE(leaveAndComeBack(*page));
         }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t reads = panel.count("GET", "/api/v1/user/getSubscribe");
        c.happen();
        if (c.reads) {
            runUntil([&] { return panel.count("GET", "/api/v1/user/getSubscribe") > reads; });
        } else {
            // A fetch of the test's own comes after any the return started.
            runTask(home->connection().fetchSubscribe());
            EXPECT_EQ(panel.count("GET", "/api/v1/user/getSubscribe"), reads + 1);
        }
    }
}
