// The list page every panel list uses: the loading view while a load runs, the error
// view with its retry button (or the pull hint), the empty text, the rows, and reloads by
// pulling, by retrying, and with the page gone before the answer came.
#include "components/list_page.h"
#include "components/list_page_state.h"
#include "components/pull_refresh.h"
#include "components/state_action.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "services/request.h"
#include "support/test_env.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// A list whose every load waits for the answer the test gives.
class ScriptedList : public ListState<QString> {
public:
    explicit ScriptedList(Rules rules = {}) : ListState<QString>([this] { return answer(); }, nullptr, std::move(rules)) {}

    platform::Deferred<std::vector<QString>> next;
    int fetches = 0;

private:
    QCoro::Task<std::vector<QString>> answer() {
        ++fetches;
        next = {};
        const auto pending = next;
        co_return co_await pending;
    }
};

std::exception_ptr failure(const char *what) { return std::make_exception_ptr(std::runtime_error(what)); }

class ListPageTest : public AppTest {
protected:
    void SetUp() override { platform::Localization::instance().setLocale(QStringLiteral("en")); }
};

TEST_F(ListPageTest, ViewsFollowTheLoad) {
    auto state = std::make_unique<ScriptedList>();
    ListPage page(state.get(), TR_KEY("common.no_more"));
    page.resize(400, 600);
    page.show();
    EXPECT_TRUE(page.showsLoading()); // before the first load

    auto load = state->load();
    waitUntil([&] { return state->fetches == 1; });
    EXPECT_TRUE(page.showsLoading());
    state->next.reject(failure("down"));
    EXPECT_FALSE(runTask(std::move(load)));
    EXPECT_TRUE(page.showsError());
    EXPECT_EQ(*state->errorText(), translate(TR_KEY("common.load_failed")));
    EXPECT_TRUE(page.retryButton()->isVisible());

    // Retry: the loading view again, then the empty text.
    QTest::mouseClick(page.retryButton(), Qt::LeftButton);
    waitUntil([&] { return state->fetches == 2; });
    EXPECT_TRUE(page.showsLoading());
    EXPECT_FALSE(state->errorText());
    state->next.resolve(std::vector<QString>{});
    waitUntil([&] { return !state->loading(); });
    EXPECT_TRUE(page.showsEmpty());
    EXPECT_FALSE(page.showsError());

    // A pull that brings rows; a later failed pull hides them behind the error view but
    // keeps them in the state.
    auto pull = page.pullList()->refresh();
    waitUntil([&] { return state->fetches == 3; });
    EXPECT_TRUE(page.showsLoading()); // a panel list shows only the indicator while it loads
    state->next.resolve(std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")});
    runTask(std::move(pull));
    EXPECT_EQ(page.pullList()->phase(), PullToRefresh::Phase::done);
    EXPECT_FALSE(page.showsEmpty());
    EXPECT_FALSE(page.showsError());
    EXPECT_EQ(state->rows().size(), 2u);

    pull = page.pullList()->refresh();
    waitUntil([&] { return state->fetches == 4; });
    state->next.reject(failure("down"));
    runTask(std::move(pull));
    EXPECT_EQ(page.pullList()->phase(), PullToRefresh::Phase::failed);
    EXPECT_TRUE(page.showsError());
    EXPECT_EQ(state->rows().size(), 2u);
}

TEST_F(ListPageTest, KeptRowsStayShownWhileReloadingAndHintReplacesRetry) {
    auto state = std::make_unique<ScriptedList>(ListPageState::Rules{TR_KEY("purchase.fetch_failed"), true});
    ListPage page(state.get(), TR_KEY("common.no_more"));
    page.setErrorHint(TR_KEY("purchase.pull_retry"));
    page.show();
    auto load = state->load();
    waitUntil([&] { return state->fetches == 1; });
    state->next.resolve(std::vector<QString>{QStringLiteral("a")});
    ASSERT_TRUE(runTask(std::move(load)));

    load = state->load();
    waitUntil([&] { return state->fetches == 2; });
    EXPECT_FALSE(page.showsLoading());
    EXPECT_FALSE(state->loading());
    state->next.reject(failure("down"));
    EXPECT_FALSE(runTask(std::move(load)));
    EXPECT_TRUE(page.showsError());
    EXPECT_EQ(*state->errorText(), translate(TR_KEY("purchase.fetch_failed")));
    EXPECT_FALSE(page.retryButton()->isVisible());
}

TEST_F(ListPageTest, StateGoneBeforeTheAnswerTouchesNothing) {
    auto state = std::make_unique<ScriptedList>();
    auto load = state->load();
    waitUntil([&] { return state->fetches == 1; });
    const auto pending = state->next;
    state.reset();
    auto answer = pending;
    answer.resolve(std::vector<QString>{QStringLiteral("late")});
    EXPECT_FALSE(runTask(std::move(load)));
}

// A request that throws before it exists is the action's failure, not an escape from the
// state's coroutine; an answer arrives as the outcome's value.
TEST_F(ListPageTest, ActionKeepsAFailureThrownAtItsStart) {
    ScriptedList state;
    auto refused = attemptAction(&state, []() -> QCoro::Task<int> { throw std::runtime_error("refused"); });
    const auto failed = runTask(std::move(refused));
    EXPECT_FALSE(failed.gone);
    EXPECT_FALSE(failed.value);
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(platform::describeException(failed.failure), QStringLiteral("refused"));

    auto answered = attemptAction(&state, []() -> QCoro::Task<int> { co_return 7; });
    const auto ok = runTask(std::move(answered));
    EXPECT_FALSE(ok.failure);
    EXPECT_EQ(ok.value, 7);
}

} // namespace
