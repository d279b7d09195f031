// The plan shop against the fake panel: plans in two groups with the filter, the
// loading, error and empty views, reloads by pulling the list, and the buy sheet
// opened from a card.
#include "purchase_fixture.h"

#include "components/plan_card.h"
#include "components/plan_content.h"
#include "components/pressable.h"
#include "components/pull_refresh.h"
#include "screens/dash/purchase/buy_sheet.h"
#include "screens/dash/purchase/buy_sheet_state.h"
#include "screens/dash/purchase/purchase_page.h"
#include "screens/dash/purchase/purchase_state.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace {

// Makes a plan with the given prices merged in. prices has to be a JSON object, as update() throws
// for null; a plan without prices is therefore written with json::object().
json plan(int id, json prices) {
    json p = {{"id", id}, {"name", "P" + std::to_string(id)}, {"transfer_enable", 10}};
    p.update(prices);
    return p;
}

// Keeps the order of the plans, so comparing names also checks how they are sorted.
QStringList namesOf(const std::vector<PlanData> &plans) {
    QStringList out;
    for (const PlanData &p : plans) out << p.name;
    return out;
}

class PurchasePageTest : public PurchaseTest {
protected:
    // Replaces the earlier answer for the plan list. A page starts loading by itself, so the first
    // answer must be set before the page is made.
    void answerPlans(const Answer &answer) { panel.on("GET", "/api/v1/user/plan/fetch", answer); }
};

TEST_F(PurchasePageTest, DemoShopListsRecurringPlansAndTrafficPacksApart) {
    serveAccount();
    PurchasePage page(browser);
    page.resize(440, 780);
    page.show();
    PurchasePageState *state = page.state();
    // No events have run since show(), so the answer can't have been handled yet and the loading
    // view is certain to be up.
    EXPECT_TRUE(page.showsLoading());
    waitUntil([&] { return !state->loading(); });
    // The message is built only when the check fails, which is when errorText() holds a value to
    // dereference.
    ASSERT_FALSE(state->errorText()) << state->errorText()->toStdString();
    const QStringList periodic = {QStringLiteral("基础套餐 Basic"), QStringLiteral("标准套餐 Standard"), QStringLiteral("高级套餐 Premium")};
    const QStringList packs = {QStringLiteral("流量包 50 GB"), QStringLiteral("流量包 200 GB")};
    EXPECT_EQ(namesOf(state->periodicPlans()), periodic);
    EXPECT_EQ(namesOf(state->trafficPlans()), packs);
    EXPECT_TRUE(state->hasBothTypes());

    EXPECT_FALSE(page.showsLoading());
    EXPECT_FALSE(page.showsError());
    EXPECT_TRUE(page.filterTabs()->isVisible());
    ASSERT_EQ(page.cards().size(), 3u);
    // The cheapest price of the first plan is its monthly 1500 fen, hence "from ¥15".
    EXPECT_EQ(page.cards()[0]->footerText(), translate("purchase.from_price", {"¥15"}));
    EXPECT_EQ(page.cards()[0]->content()->form(), RichContent::Form::featureList);
    EXPECT_EQ(page.cards()[1]->content()->form(), RichContent::Form::html);
    EXPECT_EQ(page.cards()[2]->content()->form(), RichContent::Form::markdown);

    // The filter's right half shows the packs.
    QTest::mouseClick(page.filterTabs(), Qt::LeftButton, {}, QPoint(page.filterTabs()->width() * 3 / 4, 10));
    // The click landed at three quarters of the width, well inside the right half.
    EXPECT_EQ(state->filter(), PurchasePageState::trafficPacks);
    // The cards now belong to the other group, so they are fetched again and counted before being
    // indexed.
    ASSERT_EQ(page.cards().size(), 2u);
    // A pack is sold at a one-time price, which is shown without the "from".
    EXPECT_EQ(page.cards()[0]->footerText(), QStringLiteral("¥10"));
    EXPECT_EQ(page.cards()[0]->content()->form(), RichContent::Form::plainText);
}

// What counts is whether a recurring price is present, not its amount: month_price 0 makes a
// recurring plan, though its card calls it free. A null price is the same as a missing one, and
// one-time and reset prices don't count, so a plan with no prices at all is a pack.
TEST(PurchasePageRules, TrafficPackHasNoPeriodicPrice) {
    const std::pair<json, bool> cases[] = {
        {{{"month_price", 0}}, false},
        {{{"three_year_price", 9900}}, false},
        {{{"onetime_price", 1000}, {"reset_price", 800}}, true},
        {json::object(), true},
        {{{"month_price", nullptr}, {"onetime_price", 1000}}, true},
    };
    for (const auto &[prices, pack] : cases)
        EXPECT_EQ(PurchasePageState::isTrafficPack(PlanData::fromJson(plan(1, prices))), pack) << prices.dump();
}

TEST_F(PurchasePageTest, FailedLoadsShowTheErrorViewAndPullingRetries) {
    // The 7 is not a plan object and is skipped, so this answer gives two cards.
    const Answer twoPlans = Answer::data(json::array({plan(1, {{"month_price", 990}}), plan(2, {{"month_price", 1990}}), 7}));
    answerPlans(Answer::json({{"message", "Maintenance"}}, 500));
    PurchasePage page(browser);
    page.resize(440, 780);
    page.show();
    PurchasePageState *state = page.state();
    waitUntil([&] { return !state->loading(); });
    // The text comes from the message in the body of the failed answer.
    EXPECT_EQ(state->errorText(), QStringLiteral("Maintenance"));
    EXPECT_TRUE(page.showsError());

    // A pull with no plans listed shows the loading view until the answer comes.
    answerPlans(twoPlans.after(std::chrono::milliseconds(150)));
    // A QCoro task starts running when it is called, so the loading view is up before runTask
    // waits for the result. The 150 ms delay holds the answer back while that is checked.
    auto pull = page.pullList()->refresh();
    EXPECT_TRUE(page.showsLoading());
    runTask(std::move(pull));
    EXPECT_EQ(page.pullList()->phase(), PullToRefresh::Phase::done);
    EXPECT_FALSE(state->errorText());
    EXPECT_EQ(page.cards().size(), 2u);
    // Both plans are recurring, so there is nothing to filter.
    EXPECT_FALSE(page.filterTabs()->isVisible());

    // A failed pull while plans are listed keeps them on screen until it ends, then shows
    // the error view; the plans stay in memory.
    answerPlans(Answer::json({{"message", "Busy"}}, 503).after(std::chrono::milliseconds(150)));
    pull = page.pullList()->refresh();
    EXPECT_FALSE(page.showsLoading());
    EXPECT_FALSE(page.showsError());
    runTask(std::move(pull));
    EXPECT_EQ(page.pullList()->phase(), PullToRefresh::Phase::failed);
    EXPECT_TRUE(page.showsError());
    EXPECT_EQ(state->errorText(), QStringLiteral("Busy"));
    // The failed fetch must not clear the plans that were loaded before it.
    EXPECT_EQ(state->plans().size(), 2u);

    // A later success has to clear the error and bring the cards back.
    answerPlans(twoPlans);
    runTask(page.pullList()->refresh());
    EXPECT_FALSE(page.showsError());
    EXPECT_EQ(page.cards().size(), 2u);
}

// A missing data field means no plans, just like an empty list, but data of another type is an
// error with the page's own message.
TEST_F(PurchasePageTest, AnswersWithoutPlans) {
    struct Case {
        const char *name;
        Answer answer;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"empty list", Answer::data(json::array()), std::nullopt},
        {"no data", Answer::json({{"status", "success"}}), std::nullopt},
        {"data not a list", Answer::data({{"plans", json::array()}}), translate("purchase.fetch_failed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answerPlans(c.answer);
        // Each case gets a new page, so nothing loaded for the last one carries over.
        PurchasePage page(browser);
        page.resize(440, 780);
        page.show();
        waitUntil([&] { return !page.state()->loading(); });
        EXPECT_EQ(page.state()->errorText(), c.error);
        EXPECT_EQ(page.showsError(), c.error.has_value());
        // The error view takes the place of the list, so the checks for the empty view don't
        // apply.
        if (c.error) continue;
        EXPECT_FALSE(page.filterTabs()->isVisible());
        EXPECT_TRUE(page.cards().empty());
        // The text alone would not prove enough, because a hidden label may hold it; one that is
        // visible has to be found.
        bool noPlansShown = false;
        for (QLabel *label : page.findChildren<QLabel *>())
            noPlansShown |= label->isVisible() && label->text() == translate("purchase.no_plans");
        EXPECT_TRUE(noPlansShown);
    }
}

// The filter is a stored choice that applies only while both groups have plans. With one group
// left all its plans are shown, and when packs return the old choice takes effect again.
TEST_F(PurchasePageTest, FilterSurvivesReloads) {
    const Answer both = Answer::data(json::array({plan(1, {{"month_price", 990}}), plan(2, {{"onetime_price", 500}})}));
    // The yearly price of 0 still makes P3 a recurring plan, so this list has no packs.
    const Answer recurringOnly = Answer::data(json::array({plan(1, {{"month_price", 990}}), plan(3, {{"year_price", 0}})}));
    PurchasePageState state;
    answerPlans(both);
    ASSERT_TRUE(runTask(state.fetchPlans()));
    state.setFilter(PurchasePageState::trafficPacks);
    EXPECT_EQ(namesOf(state.shownPlans()), QStringList{QStringLiteral("P2")});
    answerPlans(recurringOnly);
    ASSERT_TRUE(runTask(state.fetchPlans()));
    EXPECT_FALSE(state.hasBothTypes());
    // Were the filter still applied, this list would be empty.
    EXPECT_EQ(namesOf(state.shownPlans()), (QStringList{QStringLiteral("P1"), QStringLiteral("P3")}));
    answerPlans(both);
    ASSERT_TRUE(runTask(state.fetchPlans()));
    EXPECT_EQ(state.filter(), PurchasePageState::trafficPacks);
    EXPECT_EQ(namesOf(state.shownPlans()), QStringList{QStringLiteral("P2")});
}

TEST_F(PurchasePageTest, BuyButtonOpensTheSheetOnTheCheapestPeriod) {
    serveAccount();
    QWidget window;
    window.resize(440, 780);
    // The page is a child of the window, which deletes it. The sheet is looked up from the window,
    // as it need not be a child of the page.
    auto *page = new PurchasePage(browser, &window);
    page->resize(window.size());
    window.show();
    // Both conditions are needed, since cards()[0] is read next.
    waitUntil([&] { return !page->state()->loading() && !page->cards().empty(); });
    PlanCard *basic = page->cards()[0];
    QTest::mouseClick(basic->buyButton(), Qt::LeftButton);
    auto *sheet = window.findChild<BuySheet *>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->state()->plan().id, basic->plan().id);
    // The sheet opens on the period that the card's button offered, here the month at 1500 fen.
    EXPECT_EQ(sheet->state()->periodKey(), QStringLiteral("month_price"));
    EXPECT_EQ(sheet->state()->periodFen(), 1500);
    EXPECT_FALSE(sheet->state()->showResetPrice());
    // Every sold period of the plan is a chip; the reset price is not.
    QStringList chips;
    for (Pressable *chip : sheet->periodChips()) chips << chip->objectName();
    EXPECT_EQ(chips, (QStringList{QStringLiteral("month_price"), QStringLiteral("quarter_price"),
                                  QStringLiteral("half_year_price"), QStringLiteral("year_price")}));
    // The fourth chip is the year, as checked just above; choosing it must change the final price
    // along with the period.
    QTest::mouseClick(sheet->periodChips()[3], Qt::LeftButton);
    EXPECT_EQ(sheet->state()->periodKey(), QStringLiteral("year_price"));
    EXPECT_EQ(sheet->state()->finalFen(), 14800);
}

class PullToRefreshTest : public PurchaseTest {
protected:
    // Sends upward wheel steps; 120 is Qt's angle for one notch of a common mouse wheel. sendEvent
    // delivers each event before it returns, so the phase can be read right after the call.
    void wheel(QWidget *viewport, int notches) {
        for (int i = 0; i < notches; ++i) {
            QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::ScrollUpdate, false);
            QApplication::sendEvent(viewport, &event);
        }
    }
};

TEST_F(PullToRefreshTest, WheelPastTheTopRefreshesOnceWhenPulledFarEnough) {
    int runs = 0;
    bool succeed = true;
    // At 2000 pixels the content is taller than the 600 pixel list, so there is room to scroll
    // down later on.
    auto *content = new QWidget();
    content->setMinimumHeight(2000);
    // The lambda reads both variables by reference: changing succeed below decides how the next
    // refresh ends.
    PullToRefresh list(content, [&]() -> QCoro::Task<bool> {
        ++runs;
        co_return succeed;
    });
    list.resize(400, 600);
    list.show();
    QWidget *viewport = list.scrollArea()->viewport();

    // Not far enough: the header folds away without a refresh.
    wheel(viewport, 1);
    // One notch stays under the pull distance and three pass it, so the threshold lies between
    // them.
    EXPECT_EQ(list.phase(), PullToRefresh::Phase::pulling);
    EXPECT_EQ(list.headerText(), translate("common.pull_refresh"));
    // A wheel has no release event, so the pull has to end by itself once the notches stop.
    waitUntil([&] { return list.phase() == PullToRefresh::Phase::idle; });
    EXPECT_EQ(runs, 0);

    wheel(viewport, 3);
    EXPECT_EQ(list.phase(), PullToRefresh::Phase::armed);
    EXPECT_EQ(list.headerText(), translate("common.release_refresh"));
    waitUntil([&] { return list.phase() == PullToRefresh::Phase::done; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(list.headerText(), translate("common.refresh_done"));
    EXPECT_TRUE(list.lastUpdate());
    // The header must be folded away again first, or the next check would find the done phase
    // instead of idle.
    waitUntil([&] { return list.phase() == PullToRefresh::Phase::idle; });

    // Scrolled down the list, the wheel scrolls instead of pulling.
    list.scrollArea()->verticalScrollBar()->setValue(300);
    wheel(viewport, 1);
    EXPECT_EQ(list.phase(), PullToRefresh::Phase::idle);
    // A pull starts only at the top, so the list goes back there before the failing refresh.
    list.scrollArea()->verticalScrollBar()->setValue(0);

    succeed = false;
    wheel(viewport, 3);
    waitUntil([&] { return list.phase() == PullToRefresh::Phase::failed; });
    // Two runs in all: neither the short pull nor the scroll from 300 started one.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(list.headerText(), translate("common.refresh_failed"));
}

} // namespace
