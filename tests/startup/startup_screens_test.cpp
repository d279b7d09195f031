// Toasts, the loading and error screens, the disabled chat and the root view.
#include "startup_support.h"
#include "support/animation_clock.h"
#include "support/gzip.h"
#include "support/render_support.h"

#include "components/toast_widget.h"
#include "first_frame_probe.h"
#include "platform/navigation.h"
#include "platform/url_opener.h"
#include "screens/dash/dashboard.h"
#include "components/pressable.h"
#include "screens/dash/purchase/purchase_page.h"
#include "screens/dash/purchase/purchase_state.h"
#include "screens/dash/settings/settings_page.h"
#include "screens/dash/settings/settings_page_state.h"
#include "screens/error.h"
#include "screens/loading.h"
#include "services/crisp_helper.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

namespace {

QList<ToastWidget *> toasts(QWidget *window) { return window->findChildren<ToastWidget *>(); }

// The screens the root view shows, in order, and how often the window is put on screen.
struct ScreenLog : QObject {
    explicit ScreenLog(StartupApp &app, QWidget *window) {
        connect(app.state(), &StartupAppState::changed, this, [this, &app] {
            if (QWidget *home = app.homeView(); home && (screens.isEmpty() || screens.last() != home->metaObject()->className()))
                screens << QString::fromLatin1(home->metaObject()->className());
        });
        window->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
    QStringList screens;
    int shows = 0;
};

} // namespace

TEST_F(StartupTest, ToastsStackWithTheirOwnDurations) {
    window->resize(400, 647);
    window->show();
    AppToast::info(window.get(), QStringLiteral("first"));
    AppToast::error(window.get(), QStringLiteral("second"));
    auto shown = toasts(window.get());
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]->duration(), platform::durations::toastShort());
    EXPECT_EQ(shown[1]->duration(), platform::durations::toastLong());
    EXPECT_EQ(shown[0]->geometry().x(), shown[1]->geometry().x());

    // The shorter one leaves first; the error toast stays until its own time is up.
    auto visible = [&] {
        QList<ToastWidget *> out;
        for (auto *t : toasts(window.get()))
            if (t->isVisible()) out << t;
        return out;
    };
    clock.advance(platform::durations::toastShort());
    waitUntil([&] { return visible().size() == 1; });
    EXPECT_EQ(visible()[0]->kind(), ToastKind::error);
    clock.advance(platform::durations::toastLong() - platform::durations::toastShort() - 1ms);
    EXPECT_FALSE(visible()[0]->isDismissing());
    clock.advance(1ms);
    waitUntil([&] { return visible().isEmpty(); });
}

TEST_F(StartupTest, ToastTappedTwiceIsRemovedOnce) {
    SteppedAnimationClock animations;
    window->resize(400, 647);
    window->show();
    AppToast::success(window.get(), QStringLiteral("done"));
    auto *t = toasts(window.get()).value(0);
    ASSERT_NE(t, nullptr);
    int removed = 0;
    QObject::connect(t, &ToastWidget::removed, [&removed] { ++removed; });
    QTest::mouseClick(t, Qt::LeftButton);
    EXPECT_TRUE(t->isDismissing());
    t->dismiss();
    animations.advance(platform::durations::toastFadeIn().count() + platform::durations::toastFadeOut().count());
    EXPECT_EQ(removed, 1);
    animations.advance(platform::durations::toastFadeOut().count());
    EXPECT_EQ(removed, 1);
}

TEST_F(StartupTest, LongToastIsCutAfterThreeLines) {
    window->resize(400, 647);
    AppToast::warning(window.get(), QString(QStringLiteral("word ")).repeated(200));
    auto *t = toasts(window.get()).value(0);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->visibleLines().size(), 3);
    EXPECT_TRUE(t->visibleLines().last().endsWith(QChar(0x2026)));
}

TEST_F(StartupTest, ToastRaisedFromASheetOutlivesTheSheet) {
    window->resize(400, 647);
    window->show();
    auto *content = new QWidget;
    auto result = platform::share(platform::showSheet(window.get(), content));
    auto *sheet = platform::Sheet::of(content);
    ASSERT_NE(sheet, nullptr);
    AppToast::success(content, QStringLiteral("saved"));
    sheet->finish(platform::json("ok"));
    auto value = runTask([](platform::Deferred<platform::json> d) -> QCoro::Task<platform::json> {
        auto v = co_await d;
        co_return v;
    }(result));
    EXPECT_EQ(value, platform::json("ok"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(toasts(window.get()).size(), 1);
    EXPECT_EQ(toasts(window.get())[0]->parentWidget(), window.get());
}

TEST(ToastColors, InfoDiffersBetweenThemes) {
    EXPECT_EQ(ToastWidget::colors(ToastKind::info, false).first, QColor(0x1565C0));
    EXPECT_EQ(ToastWidget::colors(ToastKind::info, true).first, QColor(0x64B5F6));
    EXPECT_EQ(ToastWidget::colors(ToastKind::warning, true).second, QColor(0x3A321B));
}

TEST(ToastColors, EveryTextIsReadableOnItsBackgroundInBothThemes) {
    for (bool dark : {false, true}) {
        for (ToastKind kind : {ToastKind::success, ToastKind::error, ToastKind::info, ToastKind::warning}) {
            const auto [text, background] = ToastWidget::colors(kind, dark);
            EXPECT_GE(render::contrastRatio(text, background), 4.5)
                << (dark ? "dark " : "light ") << int(kind) << ": " << text.name().toStdString() << " on "
                << background.name().toStdString();
        }
    }
}

// A screen's state raises toasts without knowing widgets: one owned by a view lands on
// the view's window; one outside any view shows nothing.
TEST_F(StartupTest, ToastOfAStateObjectLandsOnItsViewsWindow) {
    window->resize(400, 647);
    auto *view = new QWidget(window.get());
    auto *state = new QObject(view);
    QObject detached;
    AppToast::info(&detached, QStringLiteral("nowhere"));
    AppToast::info(state, QStringLiteral("here"));
    ASSERT_EQ(toasts(window.get()).size(), 1);
    EXPECT_EQ(toasts(window.get())[0]->message(), QStringLiteral("here"));
}

TEST_F(StartupTest, LoadingScreenFollowsTheStatusKey) {
    platform::TextNotifier status;
    LoadingScreen screen(&status);
    EXPECT_EQ(screen.statusText(), QString());
    auto *spinner = screen.spinner();
    status.setValue(QStringLiteral("app.initializing"));
    EXPECT_EQ(screen.statusText(), translate(QStringLiteral("app.initializing")));
    status.setValue(QStringLiteral("app.preparing_engine"));
    EXPECT_EQ(screen.statusText(), translate(QStringLiteral("app.preparing_engine")));
    EXPECT_EQ(screen.spinner(), spinner);
}

TEST_F(StartupTest, ErrorScreenWithoutChatAndItsLogCopy) {
    ASSERT_FALSE(CrispHelper::isEnabled());
    int retries = 0;
    window->resize(400, 647);
    auto *screen = new ErrorScreen(QStringLiteral("unreachable"), [&retries] { ++retries; }, window.get());
    EXPECT_EQ(screen->tips().size(), 3);
    EXPECT_EQ(screen->contactButton(), nullptr);
    screen->retryButton()->click();
    EXPECT_EQ(retries, 1);

    // Empty log: the clipboard keeps its text and an info toast says so.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    LogBuffer::instance().clear();
    screen->copyLog();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    ASSERT_EQ(toasts(window.get()).size(), 1);
    EXPECT_EQ(toasts(window.get())[0]->kind(), ToastKind::info);
    EXPECT_EQ(toasts(window.get())[0]->message(), translate(QStringLiteral("error_page.no_log")));

    appLogger().info(QStringLiteral("[Test] one line"));
    const QString expected = LogBuffer::instance().exportText();
    screen->copyLog();
    const QByteArray packed = QByteArray::fromBase64(QApplication::clipboard()->text().toLatin1());
    EXPECT_EQ(QString::fromUtf8(gunzip(packed)), expected);
    EXPECT_EQ(toasts(window.get()).last()->kind(), ToastKind::success);

    int exitCode = -1;
    screen->setProcessExit([&exitCode](int code) { exitCode = code; });
    screen->closeButton()->click();
    EXPECT_EQ(exitCode, 0);
}

TEST_F(StartupTest, RootViewShowsTheSetUpHintWhenNoPanelIsConfigured) {
    usePanelAt(QString());
    StartupApp app(connection(), engine);
    waitUntil([&] { return qobject_cast<ErrorScreen *>(app.homeView()) != nullptr; });
    auto *error = qobject_cast<ErrorScreen *>(app.homeView());
    EXPECT_EQ(error->kind(), ErrorScreenKind::notConfigured);
    EXPECT_EQ(error->title(), translate(QStringLiteral("error_page.no_panel_title")));
    EXPECT_EQ(error->message(), translate(QStringLiteral("app.no_panel_configured")));
    // Neither the network tips nor a retry can help a build without a panel.
    EXPECT_TRUE(error->tips().isEmpty());
    EXPECT_EQ(error->retryButton(), nullptr);
    EXPECT_NE(error->copyLogButton(), nullptr);
    EXPECT_NE(error->closeButton(), nullptr);
}

TEST_F(StartupTest, DisabledChatOpensNothing) {
    platform::Navigator nav;
    auto *home = new QWidget;
    nav.setHome(home);
    runTask(CrispHelper::open(home));
    EXPECT_EQ(nav.depth(), 1);
}

// With a saved session the window is put on screen once, with the dashboard already in
// it: no loading screen is built before it.
TEST_F(StartupTest, TheChosenScreenIsTheFirstAndTheWindowShowsOnceWithIt) {
    // The loading screen's delay stands still on the test's clock: it cannot pass before
    // the choice.
    runTask(saveAuthToken(QStringLiteral("token-1")));
    StartupApp app(connection(), engine);
    ScreenLog log(app, window.get());
    EXPECT_EQ(app.homeView(), nullptr) << "nothing is built before the choice";
    waitUntil([&] { return qobject_cast<DashboardScreen *>(app.homeView()) != nullptr; });
    EXPECT_EQ(log.screens, QStringList{QStringLiteral("DashboardScreen")});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(log.shows, 1);
    EXPECT_FALSE(app.state()->loadingShown());
}

// The loading screen shows only while start-up waits: for the panel's discovery on a
// first launch, and for a credential store slower than the loading screen's delay. The
// window shows with it, and the error screen's retry brings it back at once.
TEST_F(StartupTest, TheLoadingScreenShowsWhileStartUpWaitsThenTheChosenScreenAndRetries) {
    auto store = HeldCredentialStore::install();
    store->reads.hold();
    StartupApp app(connection(), engine);
    app.resize(440, 780);
    app.show();
    ScreenLog log(app, window.get());
    clock.pass(platform::durations::loadingScreenDelay());
    waitUntil([&] { return qobject_cast<LoadingScreen *>(app.homeView()) != nullptr; });
    EXPECT_TRUE(window->isVisible()) << "the window shows with the loading screen";
    EXPECT_EQ(app.state()->screen(), AppScreenState::loading);
    store->reads.release();
    waitUntil([&] { return qobject_cast<ErrorScreen *>(app.homeView()) != nullptr; });
    EXPECT_EQ(log.screens, (QStringList{QStringLiteral("LoadingScreen"), QStringLiteral("ErrorScreen")}));
    EXPECT_EQ(log.shows, 1);
    // The tray follows the error screen's first frame.
    waitUntil([&] { return engine.step(QStringLiteral("setUpTray")).calls == 1; });
    auto *error = qobject_cast<ErrorScreen *>(app.homeView());
    EXPECT_EQ(error->message(), translate(QStringLiteral("app.server_unreachable")));
    const int before = int(logLines(QStringLiteral("^\\[Startup\\] signed out")).size());
    error->retryButton()->click();
    EXPECT_NE(qobject_cast<LoadingScreen *>(app.homeView()), nullptr) << "the retry shows the loading screen at once";
    waitUntil([&] { return logLines(QStringLiteral("^\\[Startup\\] signed out")).size() == before + 1; });
    waitUntil([&] { return qobject_cast<ErrorScreen *>(app.homeView()) != nullptr; });
    EXPECT_EQ(engine.step(QStringLiteral("setUpTray")).calls, 1);
}

// The start-up benchmarks time the first frame of the chosen screen. The dashboard lies
// wholly under the home page's opaque background, so it never gets a paint event of its
// own: its frame is that of the widgets inside it.
TEST_F(StartupTest, TheFirstFrameOfTheDashboardOfASavedSessionIsReported) {
    runTask(saveAuthToken(QStringLiteral("token-1")));
    StartupApp app(connection(), engine);
    waitUntil([&] { return qobject_cast<DashboardScreen *>(app.homeView()) != nullptr; });
    auto *dash = qobject_cast<DashboardScreen *>(app.homeView());
    int frames = 0;
    first_frame::watch(app.homeView(), [&frames] { ++frames; });
    EXPECT_EQ(dash->purchaseState(), nullptr) << "the other tabs load after the first frame";
    EXPECT_EQ(dash->settingsState(), nullptr);
    EXPECT_EQ(engine.step(QStringLiteral("setUpTray")).calls, 0) << "the tray is set up after the first frame";
    app.resize(440, 780);
    app.show();
    waitUntil([&] { return frames > 0; });
    waitUntil([&] { return engine.step(QStringLiteral("setUpTray")).calls == 1; });
    app.homeView()->update();
    QApplication::processEvents();
    EXPECT_EQ(frames, 1) << "reported once";

    // A while after the first frame the purchase and settings tabs load their data;
    // their widgets wait for the tab's first visit, which builds them from that data at
    // once, so the frame that shows the tab shows the filled page.
    clock.pass(platform::durations::dashboardPagesDelay());
    waitUntil([&] { return dash->purchaseState() && !dash->purchaseState()->loading(); });
    ASSERT_NE(dash->settingsState(), nullptr);
    waitUntil([&] { return !dash->settingsState()->userLoading(); });
    EXPECT_EQ(dash->findChild<PurchasePage *>(), nullptr);
    EXPECT_EQ(dash->findChild<SettingsPage *>(), nullptr);
    std::vector<Pressable *> tabs;
    for (Pressable *p : dash->findChildren<Pressable *>())
        if (p->parentWidget() && p->parentWidget()->parentWidget() == dash) tabs.push_back(p);
    std::sort(tabs.begin(), tabs.end(), [](Pressable *a, Pressable *b) { return a->x() < b->x(); });
    ASSERT_EQ(tabs.size(), 3u);

    QTest::mouseClick(tabs[1], Qt::LeftButton);
    auto *purchase = dash->findChild<PurchasePage *>();
    ASSERT_NE(purchase, nullptr);
    EXPECT_EQ(dash->currentIndex(), 1);
    EXPECT_TRUE(purchase->isVisible());
    EXPECT_FALSE(purchase->showsLoading()) << "the plans were loaded before the tab opened";
    EXPECT_EQ(purchase->state(), dash->purchaseState());
    EXPECT_EQ(dash->findChild<SettingsPage *>(), nullptr) << "the settings page waits for its own tab";

    QTest::mouseClick(tabs[2], Qt::LeftButton);
    auto *settings = dash->findChild<SettingsPage *>();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(purchase->isVisible());
    EXPECT_EQ(settings->state(), dash->settingsState());
    EXPECT_EQ(dash->page(2), settings);
    EXPECT_EQ(dash->page(1), purchase);
    EXPECT_EQ(dash->findChildren<SettingsPage *>().size(), 1);
    EXPECT_EQ(dash->findChildren<PurchasePage *>().size(), 1);
}
