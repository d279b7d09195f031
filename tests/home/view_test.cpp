// The home view's costs: redraws gathered to at most one per frame and none while
// hidden, the refresh icon's animation running only while a refetch runs and the view
// is shown.

#include "scripted_engine.h"

#include "screens/dash/home/home_page.h"

#include <QElapsedTimer>

namespace {

class HomeViewTest : public ScriptedHomeTest {
protected:
    // A shown page whose state has settled after its first fetch and fill.
    void openPage() {
        page = std::make_unique<HomePage>(engine.ops(), std::function<void()>());
        page->resize(440, 780);
        page->show();
        home = page->state();
        ASSERT_TRUE(waitUntil([&] { return !home->allNodes().isEmpty() && !home->latencyLoading() && !home->nodeLatency().empty(); }, 10s));
        settle();
    }
    static void settle() { waitUntil([] { return false; }, 60ms); }
    void TearDown() override {
        page.reset();
        ScriptedHomeTest::TearDown();
    }

    std::unique_ptr<HomePage> page;
    HomePageState *home = nullptr;
};

} // namespace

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

TEST_F(HomeViewTest, TheRefreshIconTurnsOnlyWhileARefetchRunsAndTheViewIsShown) {
    openPage();
    EXPECT_FALSE(page->viewAnimating());

    // A refetch whose answer takes a while (within the panel's time limit).
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::data({{"plan_id", 1}, {"token", "t"}}).after(400ms));
    platform::spawn(home->fetchSubscribe());
    ASSERT_TRUE(home->refreshSpinning());
    EXPECT_TRUE(waitUntil([&] { return page->viewAnimating(); }));
    page->hide();
    EXPECT_FALSE(page->viewAnimating());
    page->show();
    EXPECT_TRUE(page->viewAnimating());

    ASSERT_TRUE(waitUntil([&] { return !home->refreshSpinning(); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return !page->viewAnimating(); }));
}
