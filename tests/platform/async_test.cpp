/*
 * Runs the coroutine helpers of platform/async.h against a stepped clock, so that their order,
 * results and failures can be checked exactly. The tests build small tasks that wait and then give
 * a value or throw, wrap them in a helper, and mostly drive them with the fixture's
 * clock.runPastLimits, which hands back the result or rethrows the failure. Counters and vectors
 * on the test's stack record what the tasks did, so they must outlive the tasks that point to
 * them.
 */
#include "platform/async.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include <algorithm>

using namespace std::chrono_literals;
using platform::delay;

namespace {

// The value is noted after the wait, so `order` shows the sequence in which tasks finish, not the
// one in which they were called.
QCoro::Task<int> valueAfter(int v, std::chrono::milliseconds d, std::vector<int> *order = nullptr) {
    co_await delay(d);
    if (order) order->push_back(v);
    co_return v;
}

// Throws only after the wait, so the failure comes out of a task that was suspended.
QCoro::Task<int> failAfter(std::chrono::milliseconds d) {
    co_await delay(d);
    throw std::runtime_error("boom");
}

// The waits and time limits on a clock of the test's: each passes in its turn.
class Async : public testing::Test {
protected:
    SteppedClock clock;
};

} // namespace

TEST_F(Async, WithTimeoutGivesResultOrNothingAndRunsAbort) {
    bool aborted = false;
    const auto before = clock.now();
    auto fast = clock.runPastLimits(platform::withTimeout(valueAfter(7, 10ms), 500ms, [&] { aborted = true; }));
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, 7);
    EXPECT_FALSE(aborted);

    auto slow = clock.runPastLimits(platform::withTimeout(valueAfter(7, 2000ms), 50ms, [&] { aborted = true; }));
    EXPECT_FALSE(slow.has_value());
    EXPECT_TRUE(aborted);
    // The fast task uses its 10ms and the slow one is dropped at its 50ms limit, so 60ms pass in
    // all; waiting for the slow task would have added 2000ms. This has to be checked before the
    // calls below move the clock further.
    EXPECT_EQ(clock.now() - before, 10ms + 50ms) << "given up at the limit";

    // A failure before the limit comes through as itself and is not turned into an empty result.
    EXPECT_THROW(clock.runPastLimits(platform::withTimeout(failAfter(10ms), 500ms)), std::runtime_error);
    EXPECT_THROW(clock.runPastLimits(platform::orTimeout(valueAfter(1, 2000ms), 20ms)), platform::TimeoutException);
}

TEST_F(Async, SingleFlightSharesOneRun) {
    platform::SingleFlight<int> flight;
    int runs = 0;
    auto job = [&]() -> QCoro::Task<int> {
        // Each run returns its own number, so the value a caller gets tells which run served it.
        ++runs;
        co_return co_await valueAfter(runs, 30ms);
    };
    auto a = flight.run(job);
    auto b = flight.run(job);
    auto c = flight.run(job);
    EXPECT_EQ(clock.runPastLimits(std::move(a)), 1);
    EXPECT_EQ(clock.runPastLimits(std::move(b)), 1);
    EXPECT_EQ(clock.runPastLimits(std::move(c)), 1);
    EXPECT_EQ(runs, 1);
    // The flight must be idle before the next call: one that joined the old run would get 1
    // instead of 2.
    waitUntil([&] { return !flight.isRunning(); });
    EXPECT_EQ(clock.runPastLimits(flight.run(job)), 2);
}

TEST_F(Async, SerialQueueRunsInCallOrderEvenAfterAFailure) {
    platform::SerialQueue queue;
    std::vector<int> order;
    // The waits shrink from 60ms to 5ms to 1ms, so tasks running side by side would finish in
    // reverse and leave {3, 1} in `order`.
    auto first = queue.enqueue<int>([&]() { return valueAfter(1, 60ms, &order); });
    auto failing = queue.enqueue<int>([&]() { return failAfter(5ms); });
    auto third = queue.enqueue<int>([&]() { return valueAfter(3, 1ms, &order); });
    // The last task is awaited first, which means the two before it have to run on their own; the
    // failure in between stays with its own task until that is awaited.
    EXPECT_EQ(clock.runPastLimits(std::move(third)), 3);
    EXPECT_THROW(clock.runPastLimits(std::move(failing)), std::runtime_error);
    EXPECT_EQ(clock.runPastLimits(std::move(first)), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(Async, WhenAllWaitsForEveryTaskAndThrowsTheFirstFailure) {
    // The second task ends first, 10ms against 30ms, yet the results keep the order of the
    // arguments.
    auto [a, b] = clock.runPastLimits(platform::whenAll(valueAfter(1, 30ms), valueAfter(2, 10ms)));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    std::vector<int> order;
    // The failure is there at 5ms and the other task ends at 40ms, so the 9 in `order` proves that
    // the exception was held back until both were over.
    auto all = platform::whenAll(failAfter(5ms), valueAfter(9, 40ms, &order));
    EXPECT_THROW(clock.runPastLimits(std::move(all)), std::runtime_error);
    EXPECT_EQ(order, (std::vector<int>{9}));
}

TEST_F(Async, SpawnReportsFailuresInsteadOfLosingThem) {
    QString reported;
    platform::setFailureReporter([&](const QString &t) { reported = t; });
    platform::spawn(failAfter(5ms), QStringLiteral("refresh"));
    // Nothing is awaited for a spawned task, so the reporter's text is the sign that it has
    // failed.
    clock.runUntil([&] { return !reported.isEmpty(); });
    EXPECT_EQ(reported, QStringLiteral("refresh failed: boom"));
    // The reporter refers to a local of this test and must be taken out before that goes away.
    platform::setFailureReporter({});
}

TEST_F(Async, DeferredResumesEveryWaiterFromTheEventLoop) {
    platform::Deferred<int> d;
    std::vector<int> got;
    // The deferred comes in as a parameter, which lives in the coroutine's frame, and by value:
    // the copies share one state, so resolving `d` reaches both waiters.
    auto waiter = [](platform::Deferred<int> d, std::vector<int> *got) -> QCoro::Task<void> {
        got->push_back(co_await d);
    };
    auto w1 = waiter(d, &got);
    auto w2 = waiter(d, &got);
    d.resolve(5);
    EXPECT_TRUE(got.empty()); // not resumed inside resolve()
    clock.runPastLimits(std::move(w1));
    clock.runPastLimits(std::move(w2));
    EXPECT_EQ(got, (std::vector<int>{5, 5}));
    d.resolve(6); // settled once
    // A waiter that comes after the settling still gets the first value, 5, and not the later 6.
    EXPECT_EQ(clock.runPastLimits([](platform::Deferred<int> d) -> QCoro::Task<int> { co_return co_await d; }(d)), 5);
}

TEST_F(Async, ForEachLimitedStartsAJobOnlyWhenASlotIsFree) {
    struct Case {
        int count;
        int limit;
        int most; // jobs under way at once
    };
    // The peak is the smaller of count and limit, as in 3 for ten jobs and 2 for two jobs with
    // limit 8. No jobs give 0, and a limit of 0 counts as 1, so the five jobs still run one by
    // one.
    for (const Case &c : {Case{10, 3, 3}, Case{2, 8, 2}, Case{0, 4, 0}, Case{5, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << " jobs, limit " << c.limit);
        int running = 0;
        int most = 0;
        std::vector<int> started;
        std::function<QCoro::Task<void>(int)> job = [&](int i) -> QCoro::Task<void> {
            started.push_back(i);
            // Counted before the wait, so jobs that overlap are seen together.
            most = std::max(most, ++running);
            co_await delay(5ms);
            --running;
        };
        clock.runPastLimits(platform::forEachLimited(c.count, c.limit, std::move(job)));
        EXPECT_EQ(most, c.most);
        EXPECT_EQ(int(started.size()), c.count);
        EXPECT_TRUE(std::is_sorted(started.begin(), started.end())) << "in index order";
    }

    // A failing job stops none of the others; its failure comes once all have ended.
    int ran = 0;
    std::function<QCoro::Task<void>(int)> failing = [&ran](int i) -> QCoro::Task<void> {
        co_await delay(1ms);
        // Counted before the throw, so the failing job is one of the six.
        ++ran;
        if (i == 1) throw std::runtime_error("job 1");
    };
    EXPECT_THROW(clock.runPastLimits(platform::forEachLimited(6, 2, std::move(failing))), std::runtime_error);
    EXPECT_EQ(ran, 6);
}
