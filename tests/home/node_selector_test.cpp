// The node selector's state without a display: its copies taken at opening, the test of
// all nodes through the home page's bounded latency tests (progress, merging, stale
// runs, a closed sheet), and a node switch that the core refuses.

#include "scripted_engine.h"

#include "screens/dash/home/node_selector_state.h"

#include "platform/preferences.h"

#include <stdexcept>

namespace {

// Builds count Shadowsocks entries that differ only in name and port: serversNamed(60) gives N0 to
// N59 on ports 8000 to 8059. A count of zero gives an empty array rather than null, because the
// list starts as json::array().
json serversNamed(int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({{"type", "shadowsocks"}, {"name", "N" + std::to_string(i)}, {"host", "203.0.113.10"},
                        {"port", 8000 + i}, {"cipher", "aes-256-gcm"}, {"rate", 1.0}});
    return list;
}

class NodeSelectorTest : public ScriptedHomeTest {
protected:
    // A published page with its first fill over.
    void openSettled() {
        openHome();
        waitSettled();
    }
    // Each call makes a separate sheet over the same page, owned by the caller. The sheet takes
    // its copies here, so whatever a test wants in it must have reached the page before this call.
    std::unique_ptr<NodeSelectorState> openSheet() { return std::make_unique<NodeSelectorState>(state.get()); }
};

} // namespace

TEST_F(NodeSelectorTest, TheSheetCopiesTheGroupInItsOrderWithRatesAndKeepsItsRows) {
    json list = servers(1.0, 1.5);
    // The rate is text instead of a number, which is the case behind the empty rateLabel expected
    // for this node below.
    list.push_back({{"type", "shadowsocks"}, {"name", "US 03"}, {"host", "203.0.113.12"}, {"port", 8388},
                    {"cipher", "aes-256-gcm"}, {"rate", "fast"}});
    setServers(list);
    engine.members = QStringList{"JP 02", singbox_tags::kAuto, "US 03", "HK 01"};
    engine.groupNows = {{singbox_tags::kAuto, "JP 02"}};
    engine.delays = {{"HK 01", 80}};
    openSettled();
    // The group's current member can reach the page after the first fill. Opening the sheet before
    // that would copy an empty map, and memberShown would have nothing to give.
    runUntil([&] { return !state->connection().groupNows().isEmpty(); });

    auto sheet = openSheet();
    EXPECT_EQ(sheet->tags(), (QStringList{"JP 02", singbox_tags::kAuto, "US 03", "HK 01"})) << "the group's order, not sorted";
    EXPECT_EQ(sheet->rateLabel("HK 01"), "1x");
    EXPECT_EQ(sheet->rateLabel("JP 02"), "1.5x");
    EXPECT_EQ(sheet->rateLabel("US 03"), "") << "no usable rate, no chip";
    EXPECT_EQ(sheet->latency("HK 01"), 80);
    EXPECT_EQ(sheet->memberShown(singbox_tags::kAuto), "JP 02");
    EXPECT_EQ(sheet->memberShown("HK 01"), "");
    EXPECT_FALSE(sheet->testing());

    // The home page polls again and finds another order: the open sheet keeps its rows,
    // only the mark of the chosen node follows the page.
    engine.members = QStringList{"HK 01", "JP 02"};
    engine.now = "HK 01";
    emit EngineState::instance().coreRestarted();
    // Both conditions are needed: the shorter list and the new current node together prove that
    // the page has taken the second poll, so the four rows still counted below are the sheet's
    // own.
    runUntil([&] { return state->connection().allNodes().size() == 2 && state->connection().currentNode() == "HK 01"; });
    EXPECT_EQ(sheet->tags().size(), 4);
    EXPECT_TRUE(sheet->isCurrent("HK 01"));
    EXPECT_FALSE(sheet->isCurrent(singbox_tags::kAuto));
}

TEST_F(NodeSelectorTest, TestingAllFillsEveryDelayWithProgressBoundedAndMergedByTag) {
    setServers(serversNamed(60));
    engine.groupNows = {{singbox_tags::kAuto, "N3"}};
    openSettled();
    // The page has to know N3 first. The engine changes to N7 only afterwards, so finding N7 at
    // the end proves that the run asked for the groups again.
    runUntil([&] { return state->connection().groupNows().value(singbox_tags::kAuto) == "N3"; });
    for (int i = 0; i < 60; ++i) engine.delays["N" + QString::number(i)] = 100 + i;
    engine.groupNows = {{singbox_tags::kAuto, "N7"}};
    // A measurement that takes some time lets several overlap, without which the check for more
    // than one in flight could not hold.
    engine.measureTime = 5ms;
    engine.mostMeasuring = 0;
    // Opening the page may already have measured nodes, so the run is counted as a difference from
    // this value.
    const int measuredBefore = engine.count("measureLatency:");

    auto sheet = openSheet();
    std::vector<int> progress;
    bool walkingRowsMatch = true;
    QObject::connect(sheet.get(), &NodeSelectorState::changed, sheet.get(), [&] {
        progress.push_back(sheet->tested());
        // Rows without an answer yet walk, answered ones show their delay.
        int walking = 0;
        for (const QString &tag : sheet->tags()) walking += sheet->awaiting(tag);
        // Once false, the flag stays false, so one wrong step fails the test. With 61 rows and 20
        // tested, 41 must be waiting; once testing is over, none may be.
        walkingRowsMatch = walkingRowsMatch && walking == (sheet->testing() ? int(sheet->tags().size()) - sheet->tested() : 0);
    });
    int homeChanges = 0;
    QObject::connect(state.get(), &HomePageState::changed, state.get(), [&] { ++homeChanges; });
    runHome(sheet->testAll());

    EXPECT_FALSE(sheet->testing());
    EXPECT_EQ(sheet->tested(), 61) << "every member, the group included";
    EXPECT_EQ(engine.count("measureLatency:") - measuredBefore, 61);
    EXPECT_LE(engine.mostMeasuring, ConnectionController::kLatencyTestsInFlight);
    // The lower bound rules out a run that asks one node at a time, which the upper bound alone
    // would accept.
    EXPECT_GT(engine.mostMeasuring, 1);
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass, since a change may be signalled without a new answer; only a count
    // that goes back fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 61);
    EXPECT_TRUE(walkingRowsMatch);
    // The sheet's and the page's delays, one by one.
    EXPECT_GE(homeChanges, 61);
    for (int i = 0; i < 60; ++i) {
        const QString tag = "N" + QString::number(i);
        EXPECT_EQ(sheet->latency(tag), 100 + i);
        EXPECT_EQ(state->connection().nodeLatency().at(tag), 100 + i);
    }
    // No delay was scripted for the group, so it has an entry without a value. A missing entry
    // would make at() throw instead.
    EXPECT_FALSE(state->connection().nodeLatency().at(singbox_tags::kAuto).has_value());
    // Then the groups' members, laid over what the page knew.
    EXPECT_EQ(sheet->memberShown(singbox_tags::kAuto), "N7");
    EXPECT_EQ(state->connection().groupNows().value(singbox_tags::kAuto), "N7");
    ASSERT_FALSE(trayStates.empty());
    EXPECT_EQ(trayStates.back().nodeLatency.at("N59"), 159);
}

TEST_F(NodeSelectorTest, AnswersOfAStaleRunOrAClosedSheetAreDroppedAndTheRestIsNotAsked) {
    setServers(serversNamed(40));
    openSettled();
    for (int i = 0; i < 40; ++i) engine.delays["N" + QString::number(i)] = 50;
    // Long enough that other measurements are still under way when the first answer arrives, so
    // each block below interrupts a run in the middle.
    engine.measureTime = 80ms;
    const int members = int(state->connection().allNodes().size());

    // A sheet's test under way: done, and the tests asked for until then.
    struct Run {
        bool done = false;
        int askedAtEnd = 0;
    };
    auto start = [this](NodeSelectorState *sheet) {
        auto run = std::make_shared<Run>();
        // The coroutine lambda gets everything as parameters, which are copied into its frame.
        // Captures would belong to the temporary lambda object and dangle after the first
        // suspension. The sheet is still a raw pointer, so each block waits for done before its
        // sheet is destroyed.
        platform::spawn([](NodeSelectorState *s, std::shared_ptr<Run> run, FakeEngine *engine) -> QCoro::Task<void> {
            co_await s->testAll();
            // Counted before done is set, at the moment this run ends, so requests made later by
            // something else are not charged to it.
            run->askedAtEnd = engine->count("measureLatency:");
            run->done = true;
        }(sheet, run, &engine));
        return run;
    };

    {
        SCOPED_TRACE("the sheet closes");
        auto sheet = openSheet();
        auto run = start(sheet.get());
        runUntil([&] { return sheet->tested() >= 1; });
        const int asked = engine.count("measureLatency:");
        const int tested = sheet->tested();
        // A copy taken before the close, to compare with the page's map after the run has ended.
        const ConnectionController::LatencyMap page = state->connection().nodeLatency();
        sheet->dispose();
        runUntil([&] { return run->done; });
        EXPECT_EQ(sheet->tested(), tested);
        EXPECT_EQ(run->askedAtEnd, asked) << "no member asked after the close";
        EXPECT_EQ(state->connection().nodeLatency(), page) << "the page keeps what it had";
        // Ending the run does not end the measurements already begun. They are drained here so
        // that none reaches into the next block.
        runUntil([&] { return engine.measuring == 0; });
    }
    {
        SCOPED_TRACE("a newer test begins");
        auto older = openSheet();
        auto olderRun = start(older.get());
        runUntil([&] { return older->tested() >= 1; });
        const int asked = engine.count("measureLatency:");
        const int tested = older->tested();
        // A second sheet on the same page: its run supersedes the older one although the older
        // sheet is still open.
        auto newer = openSheet();
        auto newerRun = start(newer.get());
        runUntil([&] { return olderRun->done && newerRun->done; });
        EXPECT_FALSE(older->testing());
        EXPECT_EQ(older->tested(), tested);
        EXPECT_EQ(newer->tested(), members);
        // The request counter only grows, so the larger of the two values belongs to the run that
        // ended last. Less the count before the newer run, it must equal one request for each
        // member; anything more would come from the older run.
        EXPECT_EQ(std::max(olderRun->askedAtEnd, newerRun->askedAtEnd) - asked, members) << "only the newer run asked from then on";
    }
    {
        SCOPED_TRACE("the core starts again");
        auto sheet = openSheet();
        auto run = start(sheet.get());
        runUntil([&] { return sheet->tested() >= 1; });
        const int asked = engine.count("measureLatency:");
        const int tested = sheet->tested();
        emit EngineState::instance().coreRestarted();
        runUntil([&] { return run->done; });
        EXPECT_FALSE(sheet->testing()) << "the open sheet stops its spinner";
        EXPECT_EQ(sheet->tested(), tested);
        EXPECT_EQ(run->askedAtEnd, asked);
    }
}

TEST_F(NodeSelectorTest, ARefusedSwitchShowsTheNodeTheCoreReports) {
    // Set before the page opens, so that the first fill already shows this node and the switch to
    // JP 02 is a real change.
    engine.now = "HK 01";
    openSettled();
    ASSERT_EQ(state->connection().currentNode(), "HK 01");

    // Accepted: shown, remembered, switched.
    runHome(state->connection().selectNode("JP 02"));
    EXPECT_EQ(state->connection().currentNode(), "JP 02");
    EXPECT_EQ(engine.count("switchNode:JP 02"), 1);

    struct Case {
        const char *name;
        // Without a value the selector's entry is erased from the engine's groups, so the page has
        // no report to follow and falls back to the node it showed before, JP 02.
        std::optional<QString> coreSays; // the selector's member as the core reports it
        QString shown;
    };
    for (const Case &c : {Case{"the core tells", QString("HK 01"), "HK 01"}, Case{"the core cannot tell", std::nullopt, "JP 02"}}) {
        SCOPED_TRACE(c.name);
        // The refusal is meant for a single call: the switch back to JP 02 at the end of the loop
        // has to succeed.
        engine.fail("switchNode", std::runtime_error("HttpException: HTTP 500"), 1);
        if (c.coreSays) engine.groupNows[singbox_tags::kSelector] = *c.coreSays;
        else engine.groupNows.erase(singbox_tags::kSelector);
        runHome(state->connection().selectNode(singbox_tags::kAuto));
        EXPECT_EQ(state->connection().currentNode(), c.shown) << "a failed switch is not shown as done";
        EXPECT_TRUE(logged("[NodeSelect] switchNode failed: "));
        // Restores the start for the next case. The first case leaves the page on HK 01, while the
        // second expects JP 02 as the node shown before the refused switch.
        engine.groupNows.erase(singbox_tags::kSelector);
        runHome(state->connection().selectNode("JP 02"));
    }
}
