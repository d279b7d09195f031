// The settings tab's state: which rows show for each panel kind, the account values,
// the routing mode against a control API, the website link, the footer unlock and
// logout.
#include "settings_fixture.h"

#include "platform/preferences.h"

#include <QFileInfo>

using R = SettingsPageState::AccountRow;
using nlohmann::json;

// Vector equality compares order as well as content, so these cases fix the sequence of the rows
// and not just which ones show. All pages are registered first because a row whose page is missing
// stays hidden, which would mask what the panel kind and the switches decide.
TEST_F(SettingsTest, AccountRowsFollowThePanelKindAndSwitches) {
    registerAllPages();
    struct Case {
        json config;
        std::vector<R> rows;
        bool deposit;
    };
    // Among the cases, redeem shows for XiaoV2Board and XBoard, automatic renewal and the deposit
    // for XiaoV2Board alone, and sessions for all but XBoard. A switch turns its row on with the
    // exact text "true": "TRUE", "1", "no" and an empty text leave the traffic log and the tickets
    // out.
    const std::vector<Case> cases{
        {{{"backend_type", "XiaoV2Board"}, {"show_traffic_log", "false"}, {"show_ticket", "false"}},
         {R::email, R::balance, R::redeem, R::autoRenewal, R::orders, R::invite, R::changePassword, R::sessions},
         true},
        {{{"backend_type", "XBoard"}, {"show_traffic_log", "no"}, {"show_ticket", ""}}, {R::email, R::balance, R::redeem, R::orders, R::invite, R::changePassword}, false},
        {{{"backend_type", "V2Board"}, {"show_traffic_log", "false"}, {"show_ticket", "false"}}, {R::email, R::balance, R::orders, R::invite, R::changePassword, R::sessions}, false},
        {{{"backend_type", "V2Board"}, {"show_traffic_log", "true"}, {"show_ticket", "true"}},
         {R::email, R::balance, R::orders, R::trafficLog, R::tickets, R::invite, R::changePassword, R::sessions},
         false},
        {{{"backend_type", "V2Board"}, {"show_traffic_log", "TRUE"}, {"show_ticket", "1"}},
         {R::email, R::balance, R::orders, R::invite, R::changePassword, R::sessions},
         false},
    };
    // The configuration is put in place before the state is built, so a round sees its own values
    // and nothing of the round before. The dumped configuration in the message tells which case
    // failed.
    for (const Case &c : cases) {
        useConfig(c.config);
        running = false;
        SettingsPageState s(connection(), browser);
        EXPECT_EQ(s.accountRows(), c.rows) << c.config.dump();
        EXPECT_EQ(s.balanceHasDeposit(), c.deposit) << c.config.dump();
    }
}

TEST_F(SettingsTest, EntriesWithoutTheirPageStayHidden) {
    useConfig({{"backend_type", "XiaoV2Board"}, {"show_traffic_log", "true"}, {"show_ticket", "true"}, {"show_debug_log", "true"}});
    SettingsEntries::resetForTesting();
    // The reset just before brings back the pages that are built, the language and log pages among
    // them, so the entries have to be taken out after it. In the other order they would be
    // registered again.
    for (SettingsEntry e : {SettingsEntry::orders, SettingsEntry::deposit, SettingsEntry::giftCard, SettingsEntry::invite,
                            SettingsEntry::changePassword, SettingsEntry::sessions, SettingsEntry::tickets,
                            SettingsEntry::trafficLog, SettingsEntry::language, SettingsEntry::logViewer})
        SettingsEntries::unregisterForTesting(e);
    running = false;
        SettingsPageState s(connection(), browser);
    // E-mail, balance and automatic renewal remain because they open no page of their own. The
    // traffic log and tickets are switched on in the configuration, yet that is not enough without
    // a page.
    EXPECT_EQ(s.accountRows(), (std::vector<R>{R::email, R::balance, R::autoRenewal}));
    EXPECT_FALSE(s.balanceHasDeposit());
    EXPECT_FALSE(s.showLanguage());
    EXPECT_FALSE(s.showDebugLog());
    SettingsEntries::registerPage(SettingsEntry::orders, [](QWidget *, SettingsPageState *) {});
    // The page was registered after the state was built, so the rows must be worked out at the
    // call; a list kept from construction would still lack the orders.
    EXPECT_EQ(s.accountRows(), (std::vector<R>{R::email, R::balance, R::autoRenewal, R::orders}));
    // The language and log pages are built.
    SettingsEntries::resetForTesting();
    EXPECT_TRUE(s.showLanguage());
    EXPECT_TRUE(s.showDebugLog());
}

TEST_F(SettingsTest, UserInfoValuesAndNote) {
    struct Case {
        json data;
        QString balance;
        std::optional<bool> renewal;
        bool note;
    };
    // The panel's balance is in hundredths: 12345 reads as ¥123.45, and 0 is a real amount, shown
    // as ¥0.00 and not as the dash for a missing one. For automatic renewal 1 is on and 2 is off,
    // while an absent value stays unset. The note is expected wherever the balance could not be
    // read.
    const std::vector<Case> cases{
        {{{"email", "a@b.c"}, {"balance", 12345}, {"auto_renewal", 1}}, QStringLiteral("¥123.45"), true, false},
        {{{"email", "a@b.c"}, {"balance", 0}, {"auto_renewal", 2}}, QStringLiteral("¥0.00"), false, false},
        {{{"email", "a@b.c"}}, QStringLiteral("—"), std::nullopt, true},
        // A balance given as text stops the reading there: the e-mail is kept.
        {{{"email", "a@b.c"}, {"balance", "12"}, {"auto_renewal", 1}}, QStringLiteral("—"), std::nullopt, true},
        // Out of range reads as none rather than wrapping.
        {{{"email", "a@b.c"}, {"balance", 1e300}}, QStringLiteral("—"), std::nullopt, true},
    };
    for (const Case &c : cases) {
        setUserInfo(c.data);
        // A fresh state for each case: values left from the case before would hide a field that
        // was not read, and the loading text shows only until the first answer.
        SettingsPageState *s = make(false);
        EXPECT_EQ(s->balanceText(), tr("common.loading"));
        runTask(s->loadUserInfo());
        EXPECT_FALSE(s->userLoading());
        EXPECT_EQ(s->emailText(), QStringLiteral("a@b.c")) << c.data.dump();
        EXPECT_EQ(s->balanceText(), c.balance) << c.data.dump();
        EXPECT_EQ(s->autoRenewal(), c.renewal) << c.data.dump();
        EXPECT_EQ(s->accountNote().isEmpty(), !c.note) << c.data.dump();
    }
    // A failing request keeps the old values and ends the loading.
    panel.on("GET", "/api/v1/user/info", Answer::json({{"message", "boom"}}, 500));
    // This is still the state of the last case, whose e-mail was already read, so there is an old
    // value for the failed request to keep.
    runTask(state->loadUserInfo());
    EXPECT_EQ(state->emailText(), QStringLiteral("a@b.c"));
    EXPECT_EQ(state->accountNote(), tr("settings.pull_reload_account"));
}

TEST_F(SettingsTest, AnAnswerOvertakenByALaterReadIsNotApplied) {
    // Paid while a read was on its way: the earlier answer comes last and is older.
    setUserInfo({{"email", "a@b.c"}, {"balance", 100}});
    SettingsPageState *s = make(false);
    auto firstAnswer = std::make_shared<fakepanel::Gate>();
    // The gate holds this answer back until it is opened, which lets the second read start later
    // and finish first.
    panel.on("GET", "/api/v1/user/info", Answer::data({{"email", "a@b.c"}, {"balance", 100}}).until(firstAnswer));
    bool firstDone = false;
    // The state and the flag go in as parameters because a coroutine copies its parameters into
    // its own frame, whereas captures stay in the lambda object.
    const auto first = [](SettingsPageState *s, bool *done) -> QCoro::Task<void> {
        co_await s->loadUserInfo();
        *done = true;
    };
    platform::spawn(first(s, &firstDone));
    // The first request must have reached the panel before the answer is replaced; otherwise the
    // first read could be given the newer balance and nothing would be overtaken.
    waitUntil([&] { return panel.count("GET", "/api/v1/user/info") >= 1; });
    panel.on("GET", "/api/v1/user/info", Answer::data({{"email", "a@b.c"}, {"balance", 5100}}));
    runTask(s->loadUserInfo());
    firstAnswer->open();
    waitUntil([&] { return firstDone; });
    // The held answer carried 100 and arrived last. Had it been applied, the balance would have
    // fallen back from 5100 to 100.
    EXPECT_EQ(s->balance(), 5100);
    EXPECT_FALSE(s->userLoading());
}

TEST_F(SettingsTest, AutoRenewalPostsAndReloadsWithOneChangeAtATime) {
    setUserInfo({{"email", "a@b.c"}, {"balance", 1}, {"auto_renewal", 0}});
    // The delay keeps the change under way long enough for the second tap to meet a busy state.
    panel.on("POST", "/api/v1/user/update", Answer::data(true).after(150ms));
    SettingsPageState *s = make(false);
    runTask(s->loadUserInfo());
    // Set before the change is sent, so that the reload following the accepted post finds the new
    // value; the earlier answer would still say 0.
    setUserInfo({{"email", "a@b.c"}, {"balance", 1}, {"auto_renewal", 1}});
    platform::spawn(s->setAutoRenewal(true));
    EXPECT_TRUE(s->autoRenewalBusy());
    platform::spawn(s->setAutoRenewal(true)); // a second tap while busy
    waitUntil([&] { return !s->autoRenewalBusy(); });
    EXPECT_EQ(panel.count("POST", "/api/v1/user/update"), 1u);
    EXPECT_EQ(panel.requests("POST", "/api/v1/user/update").front().body, R"({"auto_renewal":1})");
    EXPECT_EQ(s->autoRenewal(), true);

    panel.on("POST", "/api/v1/user/update", Answer::json({{"message", "not allowed"}}, 400));
    runTask(s->setAutoRenewal(false));
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("not allowed")));
    // A refused change leaves the value from the last successful read, and the panel's own message
    // is what the user sees.
    EXPECT_EQ(s->autoRenewal(), true);
    EXPECT_FALSE(s->autoRenewalBusy());
}

TEST_F(SettingsTest, RoutingModeFromTheCoreOrThePreference) {
    platform::Preferences::setString(QStringLiteral("clash_mode"), QStringLiteral("global"));
    SettingsPageState *s = make(false);
    runTask(s->loadClashMode());
    EXPECT_EQ(s->mode(), QStringLiteral("global"));
    // With no core to ask, the picker offers a fixed pair of modes.
    EXPECT_EQ(s->pickerModes(), (QStringList{"rule", "global"}));

    panel.on("GET", "/configs", Answer::json({{"mode", "Global"}, {"mode-list", {"Rule", "Global", "Direct"}}}));
    s = make(true);
    runTask(s->loadClashMode());
    // The core's spelling is kept, "Global" and not "global", so the mode matches an entry of the
    // list that came with it.
    EXPECT_EQ(s->mode(), QStringLiteral("Global"));
    EXPECT_EQ(s->pickerModes(), (QStringList{"Rule", "Global", "Direct"}));

    panel.on("GET", "/configs", Answer::json({{"mode", "rule"}, {"mode-list", json::array()}}));
    runTask(s->loadClashMode());
    EXPECT_TRUE(s->modeList().isEmpty());
    EXPECT_EQ(s->pickerModes(), (QStringList{"rule", "global"}));

    // A mode that is not text falls back to the stored choice.
    panel.on("GET", "/configs", Answer::json({{"mode", 3}}));
    runTask(s->loadClashMode());
    // The read before left the mode at "rule", so "global" can only come from the preference. It
    // also shows that loading a mode from the core does not overwrite the stored choice.
    EXPECT_EQ(s->mode(), QStringLiteral("global"));
}

TEST_F(SettingsTest, ModeChangeCountsOnlyWhenTheCoreAcceptsIt) {
    const QString key = QStringLiteral("clash_mode");
    // Core stopped: only stored.
    SettingsPageState *s = make(false);
    runTask(s->loadClashMode());
    runTask(s->setClashMode(QStringLiteral("global")));
    EXPECT_EQ(s->mode(), QStringLiteral("global"));
    EXPECT_EQ(platform::Preferences::getString(key), QStringLiteral("global"));
    EXPECT_EQ(panel.count("PATCH", "/configs"), 0u);

    // Core running, control API answering 500: springs back, nothing stored.
    panel.on("PATCH", "/configs", Answer::json({{"message", "no"}}, 500));
    s = make(true);
    panel.on("GET", "/configs", Answer::json({{"mode", "global"}, {"mode-list", {"rule", "global"}}}));
    runTask(s->loadClashMode());
    runTask(s->setClashMode(QStringLiteral("rule")));
    EXPECT_EQ(s->mode(), QStringLiteral("global"));
    EXPECT_EQ(platform::Preferences::getString(key), QStringLiteral("global"));
    // The panel's count runs through the whole test: none while the core was stopped, one for the
    // refused change here, and two after the accepted one below.
    EXPECT_EQ(panel.count("PATCH", "/configs"), 1u);

    // Accepted: changed and stored; the same mode again or a tap while busy does nothing.
    panel.on("PATCH", "/configs", Answer::json(json::object()).after(150ms));
    platform::spawn(s->setClashMode(QStringLiteral("rule")));
    EXPECT_TRUE(s->modeBusy());
    // The new mode shows at once, before the core has answered; this is the value that springs
    // back when the core refuses.
    EXPECT_EQ(s->mode(), QStringLiteral("rule"));
    platform::spawn(s->setClashMode(QStringLiteral("global")));
    waitUntil([&] { return !s->modeBusy(); });
    runTask(s->setClashMode(QStringLiteral("rule")));
    EXPECT_EQ(panel.count("PATCH", "/configs"), 2u);
    // The last body still names "rule", so the tap on "global" made while busy was dropped and not
    // queued for later.
    EXPECT_EQ(panel.requests("PATCH", "/configs").back().body, R"({"mode":"rule"})");
    EXPECT_EQ(platform::Preferences::getString(key), QStringLiteral("rule"));
}

TEST_F(SettingsTest, WebsiteOpensOnlyWebAddressesAndNeverLogsTheLink) {
    // A configured address opens without asking the panel.
    useConfig({{"website_url", "https://example.org/"}});
    SettingsPageState *s = make(false);
    runTask(s->openWebsite());
    EXPECT_EQ(opened, QStringList{"https://example.org/"});
    EXPECT_EQ(panel.count("POST", "/api/v1/passport/auth/getQuickLoginUrl"), 0u);
    // A configured link that is no web address says so.
    useConfig({{"website_url", "mailto:support@example.org"}});
    opened.clear();
    // The same state is used after the configuration changed, so the address is looked up at the
    // tap and not remembered from construction.
    runTask(s->openWebsite());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("settings.website_not_web")));
    toasts.items.clear();

    useConfig(json::object());
    opened.clear();
    // The private page is expected in this folder, so the object has to live until the end of the
    // test.
    const TestRuntimeFolder runtime(env.path());
    const std::string link = "https://panel.example/login?token=secret-sign-in-token";
    panel.on("POST", "/api/v1/passport/auth/getQuickLoginUrl", Answer::data(link).after(150ms));
    s = make(false);
    platform::spawn(s->openWebsite());
    EXPECT_TRUE(s->websiteBusy());
    platform::spawn(s->openWebsite()); // a second tap while the row is busy
    waitUntil([&] { return !s->websiteBusy(); });
    EXPECT_EQ(panel.count("POST", "/api/v1/passport/auth/getQuickLoginUrl"), 1u);
    // The link with its sign-in code reaches the browser only through a private page: an
    // address handed over is on a command line.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(opened[0].contains(QStringLiteral("secret-sign-in-token")));
    EXPECT_TRUE(isPrivatePageForwardingTo(opened[0], runtime.path(), link)) << opened[0].toStdString();
    EXPECT_TRUE(logLines(QStringLiteral("secret-sign-in-token")).isEmpty());

    // Any other kind of address is not opened, and the user is told so.
    opened.clear();
    panel.on("POST", "/api/v1/passport/auth/getQuickLoginUrl", Answer::data("file:///etc/passwd?token=secret-sign-in-token"));
    runTask(s->openWebsite());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("settings.website_not_web")));
    EXPECT_TRUE(logLines(QStringLiteral("secret-sign-in-token")).isEmpty());
    // A web address that no browser takes is shown to copy: the panel's site, without the
    // link's sign-in code.
    toasts.items.clear();
    openerWorks = false;
    panel.on("POST", "/api/v1/passport/auth/getQuickLoginUrl", Answer::data(link));
    runTask(s->openWebsite());
    // The fake browser notes an address before it refuses it, so the page's address is known here
    // although nothing opened.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(QUrl(opened[0]).toLocalFile())); // the page nobody took is gone
    EXPECT_EQ(s->websiteAddress(), QUrl(QStringLiteral("https://panel.example/login")));
    EXPECT_TRUE(toasts.items.empty());
    openerWorks = true;

    panel.on("POST", "/api/v1/passport/auth/getQuickLoginUrl", Answer::json({{"message", "down"}}, 500));
    runTask(s->openWebsite());
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("down")));
    EXPECT_FALSE(s->websiteBusy());
}

TEST_F(SettingsTest, TenthFooterTapUnlocksTheDebugLogOnce) {
    registerAllPages();
    SettingsPageState *s = make(false);
    runTask(s->loadDeviceInfo());
    EXPECT_TRUE(s->footerText().contains(QStringLiteral(" · v")));
    // Nine taps must change nothing and say nothing. Of the two that follow, the tenth unlocks the
    // log and the eleventh must not bring a second toast.
    for (int i = 0; i < 9; ++i) s->tapVersionFooter();
    EXPECT_FALSE(s->showDebugLog());
    EXPECT_EQ(toasts.size(), 0u);
    s->tapVersionFooter();
    s->tapVersionFooter();
    EXPECT_TRUE(s->showDebugLog());
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(toasts.has(ToastKind::info, tr("settings.debug_log_unlocked")));
}

TEST_F(SettingsTest, LogoutStopsTheCoreAndSignsOutWhenTheProxyResetFails) {
    runTask(saveAuthToken(QStringLiteral("tok")));
    // The failure is set up so that the logout has to carry on past it: the core is still stopped,
    // the token removed and the signal sent, and the error leaves one line in the log.
    engine.fail("clearSystemProxy", std::runtime_error("gsettings refused"));
    SettingsPageState *s = make(true);
    bool out = false;
    QObject::connect(s, &SettingsPageState::loggedOut, s, [&] { out = true; });
    runTask(s->handleLogout());
    EXPECT_EQ(stops(), 1);
    EXPECT_TRUE(out);
    EXPECT_FALSE(runTask(getAuthToken()).has_value());
    EXPECT_EQ(logLines(QStringLiteral("logout: clearing the system proxy failed: .*gsettings refused")).size(), 1);
}
