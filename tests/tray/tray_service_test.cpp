// The tray bridge against a recording host: item creation, state and labels, traffic
// forwarding, every menu action and the quit sequence.
#include "tray_fixture.h"
#include "support/engine_support.h"

#include "main.h"
#include "services/connection/connection_controller.h"

#include "platform/app_lifecycle.h"

namespace {

// These tests drive TrayService from both of its sides: direct calls to init, updateState,
// refreshLabels and destroy, and clicks sent as "trayAction" from the host's end of the channel.
// What happened is read from the fixture's lists of host calls and engine steps, from EngineState,
// from the TrayEvents signals and from the log. A state report reaches the host only while the
// item exists; one made earlier is kept and sent by init. Some messages leave from the event loop,
// so a test settles or waits for a condition before it counts them.
const json kEnglishLabels = {{"show_window", "Show Window"},   {"system_proxy", "System Proxy"},
                             {"enhanced_mode", "Enhanced Mode"}, {"node_submenu", "Nodes"},
                             {"copy_export", "Copy Shell Export"}, {"quit", "Quit"}};

// A report with two nodes of which only "HK 01" has a latency, so the state sent also covers a
// node without a measurement.
TrayConnectionState twoNodes() {
    TrayConnectionState s;
    s.allNodes = {QStringLiteral("HK 01"), QStringLiteral("JP 02")};
    s.currentNode = QStringLiteral("HK 01");
    s.nodeLatency = {{QStringLiteral("HK 01"), 42}};
    return s;
}

TEST_F(TrayTest, InitSendsTheIconAndTheSixTitlesOnceAndForwardsTraffic) {
    initTray();
    initTray();
    const auto inits = callsOf(QStringLiteral("init"));
    ASSERT_EQ(inits.size(), 1u) << "a second init does nothing";
    EXPECT_EQ(inits[0].arguments["iconPath"], "assets/tray_icon.png");
    EXPECT_EQ(inits[0].arguments["labels"], kEnglishLabels);
    // The titles keep the menu order.
    QStringList order;
    // Held in a local because items() keeps a reference to the object it walks and a temporary
    // would be gone inside the loop. `auto` matters too: plain json sorts its keys and would put
    // copy_export first, while this check needs the menu order.
    const auto labels = TrayService::_macMenuLabels();
    for (const auto &[k, v] : labels.items()) order << QString::fromStdString(k);
    EXPECT_EQ(order, QStringList({"show_window", "system_proxy", "enhanced_mode", "node_submenu", "copy_export", "quit"}));
    EXPECT_TRUE(TrayService::_initialized);
    EXPECT_TRUE(callsOf(QStringLiteral("updateState")).empty()) << "nothing reported yet, nothing to show";

    // Every stored rate goes to the host, the zero reset too.
    TrafficMonitor::traffic().store({1500, 2048000});
    // The same rates again must still give a message of their own: two equal stores and one reset
    // make the three calls counted below, so nothing may be merged or dropped as unchanged.
    TrafficMonitor::traffic().store({1500, 2048000});
    TrafficMonitor::traffic().storeZero();
    settle();
    const auto traffic = callsOf(QStringLiteral("updateTraffic"));
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0].arguments, json({{"up", 1500}, {"down", 2048000}}));
    EXPECT_EQ(traffic[2].arguments, json({{"up", 0}, {"down", 0}}));

    // After destroy the rates stop; destroy twice sends one "destroy".
    runTask(TrayService::destroy());
    runTask(TrayService::destroy());
    EXPECT_EQ(callsOf(QStringLiteral("destroy")).size(), 1u);
    EXPECT_FALSE(TrayService::_initialized);
    TrafficMonitor::traffic().store({1, 2});
    settle();
    EXPECT_EQ(callsOf(QStringLiteral("updateTraffic")).size(), 3u);

    // A later init creates the item again.
    initTray();
    // The list of calls runs through the whole test, so the count is one from the first init plus
    // one after destroy.
    EXPECT_EQ(callsOf(QStringLiteral("init")).size(), 2u);
}

TEST_F(TrayTest, AFailingInitLeavesTheHandlerButNoItemAndNoTrafficListener) {
    // Scripts are looked up by method name at each call, so this must be set before init runs. The
    // host's "not implemented" comes back to the caller as MissingPluginException.
    scripts["init"].notImplemented = true;
    EXPECT_THROW(initTray(), platform::MissingPluginException);
    EXPECT_FALSE(TrayService::_initialized);
    TrafficMonitor::traffic().store({10, 20});
    settle();
    EXPECT_TRUE(callsOf(QStringLiteral("updateTraffic")).empty());
    // The action handler is already in place.
    bool called = false;
    QObject listener;
    QObject::connect(&TrayService::events(), &TrayEvents::tunToggleRequested, &listener, [&called](bool) { called = true; });
    // The click is answered although init threw, so the handler has to be registered before the
    // host is asked to create the item.
    click({{"action", "toggleTun"}});
    EXPECT_TRUE(called);
}

TEST_F(TrayTest, UpdateStateSendsTheWholeStateWithTheEnginesFactsAndFreshTitles) {
    initTray();
    editRunningCore([](RunningCore &c) { c.mixedPort = 12452; });
    EngineState::instance().setSystemProxyOn(true);
    // The engine's facts are set before the first report, because a phase change after a report
    // sends a state of its own and the count of one below would no longer hold.
    EngineState::instance().setPhase(EnginePhase::running);
    runTask(TrayService::updateState(twoNodes()));
    const auto states = callsOf(QStringLiteral("updateState"));
    ASSERT_EQ(states.size(), 1u);
    // In this notation braces around two plain strings give an array, as for allNodes, while a
    // name and value in double braces give an object, as for nodeLatency.
    const json expected = {
        {"httpProxyEnabled", true}, {"tunActive", false},           {"coreRunning", true},
        {"currentNode", "HK 01"},   {"allNodes", {"HK 01", "JP 02"}}, {"nodeLatency", {{"HK 01", 42}}},
        {"proxyPort", 12452},       {"labels", kEnglishLabels},
    };
    EXPECT_EQ(states[0].arguments, expected);

    // No current node travels as null.
    TrayConnectionState none;
    runTask(TrayService::updateState(none));
    EXPECT_TRUE(callsOf(QStringLiteral("updateState")).back().arguments["currentNode"].is_null());

    // A language change: the same state, titles in the new language.
    runTask(TrayService::updateState(twoNodes()));
    platform::Localization::instance().setLocale(QStringLiteral("ja"));
    // No state is passed in: the service repeats the last one reported, here twoNodes() and not
    // the empty one sent before it.
    runTask(TrayService::refreshLabels());
    const json refreshed = callsOf(QStringLiteral("updateState")).back().arguments;
    EXPECT_EQ(refreshed["labels"]["quit"], translate(QStringLiteral("tray.quit")).toStdString());
    // Guards the check above. If the language had fallen back to English, both sides there would
    // read "Quit" and still be equal.
    EXPECT_NE(refreshed["labels"]["quit"], "Quit");
    json withoutLabels = refreshed;
    // The titles are removed from both sides, so the comparison shows that nothing but the
    // language has changed.
    withoutLabels.erase("labels");
    json expectedWithout = expected;
    expectedWithout.erase("labels");
    EXPECT_EQ(withoutLabels, expectedWithout);
}

TEST_F(TrayTest, AStateReportedBeforeTheItemExistsIsShownOnceItDoes) {
    EngineState::instance().setSystemProxyOn(true);
    // Asking for new titles with no item and no report must neither fail nor send anything.
    runTask(TrayService::refreshLabels());
    runTask(TrayService::updateState(twoNodes()));
    EXPECT_TRUE(calls.empty()) << "nothing goes to the host before init";
    initTray();
    const auto states = callsOf(QStringLiteral("updateState"));
    // One message, sent by init itself from the kept report. Without a report init sends no state
    // at all, as the first test shows.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].arguments["allNodes"], json({"HK 01", "JP 02"}));
    EXPECT_EQ(states[0].arguments["httpProxyEnabled"], true);
    // Order: the item first, then its state.
    EXPECT_EQ(calls.front().method, QStringLiteral("init"));
}

TEST_F(TrayTest, TheMenuFollowsThePhaseAndShowsEnhancedModeOnlyWhileACoreRunsInIt) {
    initTray();
    RunningCore core = EngineState::instance().core();
    // Enhanced mode is set on a copy which is then stored whole, so the other facts of the core
    // stay as they were.
    core.tun = true;
    EngineState::instance().setCore(core);
    EngineState::instance().setPhase(EnginePhase::running);
    runTask(TrayService::updateState(twoNodes()));
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).back().arguments["tunActive"], true);
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).back().arguments["coreRunning"], true);
    // The core kept ending: its mode is kept for the next start, but nothing runs and
    // nothing is in force. The menu hears it from the phase, with no new report.
    const size_t sent = callsOf(QStringLiteral("updateState")).size();
    EngineState::instance().setPhase(EnginePhase::failed);
    settle();
    const auto states = callsOf(QStringLiteral("updateState"));
    ASSERT_EQ(states.size(), sent + 1);
    EXPECT_EQ(states.back().arguments["coreRunning"], false);
    // Nothing here clears `tun` on the core, so the menu's value has to take the phase into
    // account and not the stored mode alone.
    EXPECT_EQ(states.back().arguments["tunActive"], false);
    EXPECT_EQ(states.back().arguments["allNodes"], json({"HK 01", "JP 02"})) << "the node list stays";
}

TEST_F(TrayTest, UpdateStateFailuresReachTheCaller) {
    initTray();
    // Set after init, so the item exists and only the state messages fail. Direct callers get the
    // exception, unlike a click, whose failed engine step ends as a warning in the log.
    scripts["updateState"].fail = true;
    EXPECT_THROW(runTask(TrayService::updateState(twoNodes())), platform::PlatformException);
    EXPECT_THROW(runTask(TrayService::refreshLabels()), platform::PlatformException);
}

TEST_F(TrayTest, ToggleProxySwitchesTheEngineWhichTellsTheScreensThenTheHostIsTold) {
    initTray();
    runTask(TrayService::updateState(twoNodes()));
    // Drops what init and the first report recorded, so the exact list below covers the click
    // alone.
    events.clear();
    std::vector<bool> told;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, &listener, [this, &told](bool on) {
        told.push_back(on);
        events.push_back(QStringLiteral("announced"));
    });

    click({{"action", "toggleProxy"}});
    // The host comes last, after the engine has finished and announced the change, so the message
    // it gets already carries the new flag.
    EXPECT_EQ(events, QStringList({"setSystemProxy", "setSystemProxy done", "announced", "host:updateState"}));
    EXPECT_TRUE(EngineState::instance().systemProxyOn());
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).back().arguments["httpProxyEnabled"], true);
    EXPECT_EQ(told, std::vector<bool>({true}));

    click({{"action", "toggleProxy"}});
    // The same action now clears the proxy: the direction is taken from the current flag, not from
    // the click.
    EXPECT_EQ(ops.back(), QStringLiteral("clearSystemProxy"));
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_EQ(told, std::vector<bool>({true, false}));
}

TEST_F(TrayTest, AFailedProxySwitchKeepsTheFlagSendsNothingAndWarns) {
    initTray();
    runTask(TrayService::updateState(twoNodes()));
    // The earlier report has already sent a state, so the test compares with this count instead of
    // expecting none.
    const size_t statesBefore = callsOf(QStringLiteral("updateState")).size();
    failOp(QStringLiteral("setSystemProxy"));
    bool told = false;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, &listener, [&told](bool) { told = true; });
    // The fixture's action() swallows exceptions, so a click that fails looks like any other. The
    // flag, the messages and the log have to show the outcome.
    click({{"action", "toggleProxy"}});
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).size(), statesBefore);
    EXPECT_FALSE(told);
    const QStringList w = warnings(QStringLiteral("\\[Tray\\] toggle system proxy failed: .*refused"));
    EXPECT_EQ(w.size(), 1) << LogBuffer::instance().exportText().toStdString();
}

TEST_F(TrayTest, TwoQuickProxyClicksRunOneAfterTheOtherAndEndOff) {
    initTray();
    runTask(TrayService::updateState(twoNodes()));
    // With 60 ms for each step the second click arrives while the first switch is still under way.
    // If it read the flag at that moment, still off, the steps would be setSystemProxy twice
    // instead of set and then clear.
    delayOp(QStringLiteral("setSystemProxy"), 60ms);
    delayOp(QStringLiteral("clearSystemProxy"), 60ms);
    std::vector<bool> told;
    QObject listener;
    QObject::connect(&EngineState::instance(), &EngineState::systemProxyChanged, &listener,
                     [&told](bool on) { told.push_back(on); });
    clickNoWait({{"action", "toggleProxy"}});
    clickNoWait({{"action", "toggleProxy"}});
    runUntil([&] { return told.size() == 2; });
    EXPECT_EQ(ops, QStringList({"setSystemProxy", "clearSystemProxy"}));
    // The second switch started only after the first had ended.
    EXPECT_LT(events.indexOf(QStringLiteral("setSystemProxy done")), events.indexOf(QStringLiteral("clearSystemProxy")));
    // The announcement comes before the message to the host, so after the second signal the last
    // state may still be the one with the proxy on. Checking without this wait would depend on
    // timing.
    waitUntil([&] { return callsOf(QStringLiteral("updateState")).back().arguments["httpProxyEnabled"] == false; });
    EXPECT_FALSE(EngineState::instance().systemProxyOn());
    EXPECT_EQ(told, std::vector<bool>({true, false}));
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).back().arguments["httpProxyEnabled"], false);
}

TEST_F(TrayTest, ToggleTunOnlyAsksTheHomeScreen) {
    initTray();
    runTask(TrayService::updateState(twoNodes()));
    const size_t before = calls.size();
    std::vector<bool> wanted;
    // Owned by a pointer so that it can be deleted in the middle of the test: Qt drops the
    // connection with its receiver, which stands for a home screen that is gone.
    auto listener = std::make_unique<QObject>();
    QObject::connect(&TrayService::events(), &TrayEvents::tunToggleRequested, listener.get(),
                     [&wanted](bool on) { wanted.push_back(on); });
    click({{"action", "toggleTun"}});
    EXPECT_EQ(wanted, std::vector<bool>({true}));
    EXPECT_EQ(calls.size(), before) << "nothing is sent to the host";
    // No engine step may run here: the click only emits the wish, and whoever listens decides what
    // to do with it.
    EXPECT_TRUE(ops.isEmpty());
    EXPECT_FALSE(TrayService::_trayState()["tunActive"].get<bool>()) << "the engine changes the mode, not the tray";

    // In enhanced mode the click asks for it off.
    editRunningCore([](RunningCore &c) { c.tun = true; });
    click({{"action", "toggleTun"}});
    EXPECT_EQ(wanted, std::vector<bool>({true, false}));

    // Without a home screen the click does nothing.
    listener.reset();
    click({{"action", "toggleTun"}});
    EXPECT_EQ(calls.size(), before);
    EXPECT_EQ(wanted.size(), 2u);
}

TEST_F(TrayTest, SwitchNodeSwitchesTheSelectorThenSendsTheStateThenTellsTheHomeScreen) {
    initTray();
    runTask(TrayService::updateState(twoNodes()));
    events.clear();
    QStringList told;
    QObject listener;
    QObject::connect(&TrayService::events(), &TrayEvents::nodeSwitched, &listener, [this, &told](const QString &name) {
        told << name;
        events.push_back(QStringLiteral("hook"));
    });

    // The action comes without a nodeName, which is accepted quietly; a name of the wrong type is
    // an error instead, as the test of mistyped arguments shows.
    click({{"action", "switchNode"}});
    EXPECT_TRUE(ops.isEmpty()) << "no name, no switch";

    click({{"action", "switchNode"}, {"nodeName", "JP 02"}});
    // The hook runs last, so a listener finds the engine switched and the host already told.
    EXPECT_EQ(events, QStringList({"switchNode:JP 02", "switchNode:JP 02 done", "host:updateState", "hook"}));
    EXPECT_EQ(TrayService::_currentNode, QStringLiteral("JP 02"));
    EXPECT_EQ(callsOf(QStringLiteral("updateState")).back().arguments["currentNode"], "JP 02");
    EXPECT_EQ(told, QStringList({"JP 02"}));

    // A refused switch keeps the node and warns.
    failOp(QStringLiteral("switchNode"));
    click({{"action", "switchNode"}, {"nodeName", "HK 01"}});
    EXPECT_EQ(TrayService::_currentNode, QStringLiteral("JP 02"));
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(warnings(QStringLiteral("\\[Tray\\] switch node failed: ")).size(), 1);
}

TEST_F(TrayTest, MistypedArgumentsFailTheCallWithoutEffect) {
    initTray();
    bool called = false;
    QObject listener;
    QObject::connect(&TrayService::events(), &TrayEvents::tunToggleRequested, &listener, [&called](bool) { called = true; });
    // Calls the channel directly, because click() goes through action(), which catches every
    // exception and would hide the failures expected here.
    platform::MethodChannel channel(QStringLiteral("ruvane/tray"), platform::ChannelEnd::Host);
    // Four wrong shapes: an array and a bare string in place of the map, a number as the action,
    // and a known action with a number as the node name. The last one must fail before any engine
    // step starts.
    for (const json &args : {json::array({"toggleTun"}), json({{"action", 7}}), json("toggleTun"),
                             json({{"action", "switchNode"}, {"nodeName", 3}})}) {
        EXPECT_THROW(runTask(channel.invokeMethod(QStringLiteral("trayAction"), args)), platform::PlatformException)
            << args.dump();
    }
    EXPECT_FALSE(called);
    EXPECT_TRUE(ops.isEmpty());
    // Null counts as an empty map; unknown actions and methods do nothing.
    EXPECT_NO_THROW(runTask(channel.invokeMethod(QStringLiteral("trayAction"), nullptr)));
    EXPECT_NO_THROW(runTask(channel.invokeMethod(QStringLiteral("trayAction"), json({{"action", "dance"}}))));
    EXPECT_NO_THROW(runTask(channel.invokeMethod(QStringLiteral("somethingElse"), nullptr)));
    EXPECT_TRUE(ops.isEmpty());
}

TEST_F(TrayTest, ShowWindowShowsTheDockAndTheWindow) {
    QWidget window;
    platform::WindowController::instance().setWindow(&window);
    initTray();
    // The host answers with an error, yet the window must still appear: a failed dock call may not
    // end the action.
    scripts["showDock"].fail = true; // ignored
    click({{"action", "showWindow"}});
    EXPECT_EQ(callsOf(QStringLiteral("showDock")).size(), 1u);
    // The dock request travels on the engine's channel, not on the tray's, although a tray click
    // causes it.
    EXPECT_EQ(callsOf(QStringLiteral("showDock"))[0].channel, QStringLiteral("ruvane/singbox"));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayTest, QuitHidesRemovesTheTrayCleansUpThenClosesTheWindowOnce) {
    QWidget window;
    platform::WindowController::instance().setWindow(&window);
    // Closing is held back at first, so the check at the end shows that quitting lifts the hold
    // itself.
    platform::WindowController::instance().setPreventClose(true);
    window.show();
    initTray();
    events.clear();
    bool hiddenBeforeDestroy = false;
    // The delay keeps the first quit busy removing the tray while the second click comes in, so
    // the two really overlap.
    scripts["destroy"].delay = 10ms;
    // Takes the place of the fixture's recorder, so it has to add the events itself or the list
    // would hold only host calls. The window's visibility is sampled as the engine's clean-up
    // starts, which comes after "host:destroy".
    engine.onEvent = [this, &window, &hiddenBeforeDestroy](const QString &event) {
        if (event == QLatin1String("shutdownForExit")) hiddenBeforeDestroy = !window.isVisible();
        events.push_back(event);
    };

    clickNoWait({{"action", "quit"}});
    clickNoWait({{"action", "quit"}});
    runUntil([&] { return events.contains(QStringLiteral("quit done")); });
    // Gives a second run the chance to leave its events before the list is compared; without it a
    // late duplicate could be missed.
    settle();
    EXPECT_EQ(events, QStringList({"host:destroy", "shutdownForExit", "shutdownForExit done", "quit",
                                   "quit done"}))
        << "one run for two clicks";
    EXPECT_TRUE(hiddenBeforeDestroy);
    EXPECT_FALSE(TrayService::_initialized);
    EXPECT_FALSE(platform::WindowController::instance().isPreventClose());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TrayTest, QuitGoesOnToTheCleanUpWhenTheTrayCannotBeRemoved) {
    initTray();
    scripts["destroy"].fail = true;
    click({{"action", "quit"}});
    // `ops` holds engine steps only, so the failed "destroy" is not in it. The clean-up and the
    // quit must both follow that failure.
    EXPECT_EQ(ops, QStringList({"shutdownForExit", "quit"}));
    EXPECT_EQ(warnings(QStringLiteral("\\[Tray\\] remove tray failed: ")).size(), 1);
}

TEST_F(TrayTest, QuitStopsWaitingForAHangingCleanUpAfterItsBudget) {
    initTray();
    engine.step(QStringLiteral("shutdownForExit")).hold(); // never released
    // Started without waiting for its end, since the clean-up is held and the test itself has to
    // move the clock.
    Running<void> quit(action({{"action", "quit"}}));
    const auto budget = platform::durations::trayQuitEngineBudget();
    // The quit must have set its time limit before the clock moves. Time advanced earlier would
    // not count towards the limit, and the two checks below would be off.
    waitUntil([&] { return clock.isWaiting(budget, SteppedClock::Kind::limit); });
    // Tests the edge from both sides: 1 ms short of the budget the quit is still waiting, and the
    // next 1 ms ends the wait and lets "quit" run.
    clock.advance(budget - 1ms);
    EXPECT_EQ(ops, QStringList({"shutdownForExit"}));
    clock.advance(1ms);
    quit.result();
    EXPECT_EQ(ops, QStringList({"shutdownForExit", "quit"}));
}

TEST_F(TrayTest, TheTrayQuitAndTheExitRequestRunTheEngineCleanUpOnce) {
    // The real chain: the tray's quit ends in the application's exit request, whose
    // listener (the root state) runs its own clean-up.
    engine.step(QStringLiteral("shutdownForExit")).hold();
    // The fixture turns this off; here the engine's quit has to ask the exit listeners, so that
    // the root state's clean-up takes part.
    engine.askExitListeners = true;
    ConnectionController connection(engine);
    StartupAppState root(connection, engine);
    // Comes before the click, so the root state is already listening when the quit sends its exit
    // request.
    root.initState();

    initTray();
    Running<void> quit(action({{"action", "quit"}}));
    // Releases the held step only after the quit has reached it, so the clean-up is known to have
    // started from the tray's side.
    waitUntil([&] { return engine.count("shutdownForExit") == 1; });
    engine.step(QStringLiteral("shutdownForExit")).release();
    quit.result();
    EXPECT_EQ(engine.count("shutdownForExit"), 1);
    // Gives the count above its meaning: the exit request did run its own clean-up, so a single
    // shutdownForExit means that the work was shared and not that the second path was skipped.
    EXPECT_EQ(engine.count("removeTray"), 1) << "the exit request ran its clean-up too";
    EXPECT_EQ(callsOf(QStringLiteral("destroy")).size(), 1u) << "the tray was already gone";
    root.dispose();
}

} // namespace
