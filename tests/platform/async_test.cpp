#include "platform/async.h"
#include "support/test_env.h"

#include <QElapsedTimer>

#include <algorithm>

using namespace std::chrono_literals;
using platform::delay;

namespace {

QCoro::Task<int> valueAfter(int v, std::chrono::milliseconds d, std::vector<int> *order = nullptr) {
    co_await delay(d);
    if (order) order->push_back(v);
    co_return v;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds d) {
    co_await delay(d);
    throw std::runtime_error("boom");
}

} // namespace

TEST(Async, WithTimeoutGivesResultOrNothingAndRunsAbort) {
    bool aborted = false;
    auto fast = runTask(platform::withTimeout(valueAfter(7, 10ms), 500ms, [&] { aborted = true; }));
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, 7);
    EXPECT_FALSE(aborted);

    QElapsedTimer t;
    t.start();
    auto slow = runTask(platform::withTimeout(valueAfter(7, 2000ms), 50ms, [&] { aborted = true; }));
    EXPECT_FALSE(slow.has_value());
    EXPECT_TRUE(aborted);
    EXPECT_LT(t.elapsed(), 1000);

    EXPECT_THROW(runTask(platform::withTimeout(failAfter(10ms), 500ms)), std::runtime_error);
    EXPECT_THROW(runTask(platform::orTimeout(valueAfter(1, 2000ms), 20ms)), platform::TimeoutException);
}

TEST(Async, SingleFlightSharesOneRun) {
    platform::SingleFlight<int> flight;
    int runs = 0;
    auto job = [&]() -> QCoro::Task<int> {
        ++runs;
        co_return co_await valueAfter(runs, 30ms);
    };
    auto a = flight.run(job);
    auto b = flight.run(job);
    auto c = flight.run(job);
    EXPECT_EQ(runTask(std::move(a)), 1);
    EXPECT_EQ(runTask(std::move(b)), 1);
    EXPECT_EQ(runTask(std::move(c)), 1);
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(waitUntil([&] { return !flight.isRunning(); }));
    EXPECT_EQ(runTask(flight.run(job)), 2);
}

TEST(Async, SerialQueueRunsInCallOrderEvenAfterAFailure) {
    platform::SerialQueue queue;
    std::vector<int> order;
    auto first = queue.enqueue<int>([&]() { return valueAfter(1, 60ms, &order); });
    auto failing = queue.enqueue<int>([&]() { return failAfter(5ms); });
    auto third = queue.enqueue<int>([&]() { return valueAfter(3, 1ms, &order); });
    EXPECT_EQ(runTask(std::move(third)), 3);
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(Async, WhenAllWaitsForEveryTaskAndThrowsTheFirstFailure) {
    auto [a, b] = runTask(platform::whenAll(valueAfter(1, 30ms), valueAfter(2, 10ms)));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    std::vector<int> order;
    auto all = platform::whenAll(failAfter(5ms), valueAfter(9, 40ms, &order));
    EXPECT_THROW(runTask(std::move(all)), std::runtime_error);
    EXPECT_EQ(order, (std::vector<int>{9}));
}

TEST(Async, SpawnReportsFailuresInsteadOfLosingThem) {
    QString reported;
    platform::setFailureReporter([&](const QString &t) { reported = t; });
    platform::spawn(failAfter(5ms), QStringLiteral("refresh"));
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringLiteral("refresh failed: boom"));
    platform::setFailureReporter({});
}

TEST(Async, DeferredResumesEveryWaiterFromTheEventLoop) {
    platform::Deferred<int> d;
    std::vector<int> got;
    auto waiter = [](platform::Deferred<int> d, std::vector<int> *got) -> QCoro::Task<void> {
        got->push_back(co_await d);
    };
    auto w1 = waiter(d, &got);
    auto w2 = waiter(d, &got);
    d.resolve(5);
    EXPECT_TRUE(got.empty()); // not resumed inside resolve()
    runTask(std::move(w1));
    runTask(std::move(w2));
    EXPECT_EQ(got, (std::vector<int>{5, 5}));
    d.resolve(6); // settled once
    EXPECT_EQ(runTask([](platform::Deferred<int> d) -> QCoro::Task<int> { co_return co_await d; }(d)), 5);
}

TEST(Async, ForEachLimitedStartsAJobOnlyWhenASlotIsFree) {
    struct Case {
        int count;
        int limit;
        int most; // jobs under way at once
    };
    for (const Case &c : {Case{10, 3, 3}, Case{2, 8, 2}, Case{0, 4, 0}, Case{5, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << " jobs, limit " << c.limit);
        int running = 0;
        int most = 0;
        std::vector<int> started;
        std::function<QCoro::Task<void>(int)> job = [&](int i) -> QCoro::Task<void> {
            started.push_back(i);
            most = std::max(most, ++running);
            co_await delay(5ms);
            --running;
        };
        runTask(platform::forEachLimited(c.count, c.limit, std::move(job)));
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(int(started.size()), c.count);
        EXPECT_TRUE(std::is_sorted(started.begin(), started.end())) << "in index order";
    }

    // A failing job stops none of the others; its failure comes once all have ended.
    int ran = 0;
    std::function<QCoro::Task<void>(int)> failing = [&ran](int i) -> QCoro::Task<void> {
        co_await delay(1ms);
        ++ran;
        if (i == 1) throw std::runtime_error("job 1");
    };
    EXPECT_THROW(runTask(platform::forEachLimited(6, 2, std::move(failing))), std::runtime_error);
    EXPECT_EQ(ran, 6);
}
