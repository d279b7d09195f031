// The invitation page against the fake panel: the figures, copying a code, a new code,
// the commission entries a page at a time, and the transfer and withdraw sheets with
// their checks before any request.
#include "purchase/purchase_fixture.h"

#include "components/bottom_sheet.h"
#include "components/list_page.h"
#include "components/panel_text.h"
#include "screens/dash/settings/billing/invite_page.h"
#include "screens/dash/settings/billing/invite_state.h"
#include "components/activity_spinner.h"
#include "components/choice_chip.h"
#include "components/pull_refresh.h"
#include "support/animation_clock.h"

#include <QClipboard>
#include <QLabel>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// The tests load the invitation page, or only its state, from the fake panel and check the figures
// shown, the requests sent and the toasts raised. Tests of widgets wait on the event loop until
// the page has caught up, while tests of a state run its tasks to the end. Transfer and withdrawal
// share CommissionSheetState, which checks the input first, sends one request and reports success
// through its done signal. The paging tests put their own handler in place of the panel's entries
// and record which pages were asked for. The account must be served before a page or a state
// loads.
class InviteTest : public PurchaseTest {
protected:
    // Adds the common API prefix, so callers give only the rest of the path.
    size_t count(const char *method, const char *path) const { return panel.count(method, std::string("/api/v1/") + path); }
    // The page shown in `window`, once its first load is over.
    InvitePage *openPage(QWidget &window, int height = 900) {
        // The window is the page's Qt parent and deletes it, so the returned pointer is good only
        // as long as the window lives.
        auto *page = new InvitePage(&window);
        window.resize(440, height);
        window.show();
        // A load that failed also ends this wait, so a caller that needs the data has to check for
        // an error itself.
        waitUntil([&] { return !page->state()->loading(); });
        return page;
    }
};

TEST_F(InviteTest, FiguresCodesAndCopy) {
    serveAccount();
    QWidget window;
    InvitePage *page = openPage(window);
    ASSERT_FALSE(page->state()->loading());
    ASSERT_FALSE(page->state()->errorText());
    // Balance, total, confirming, invited users, rate.
    EXPECT_EQ(page->figures(), (QStringList{"¥65.80", "¥128.00", "¥24.00", "3", "10%"}));
    // Ensures that index 1 exists before the second button is used.
    ASSERT_EQ(page->copyButtons().size(), 2u);
    // Emptied first so that text left over from before cannot satisfy the wait at the end.
    QGuiApplication::clipboard()->clear();
    // Content added to a shown page is shown from the event loop, a moment after it is built.
    waitUntil([&] { return page->copyButtons().size() == 2u && page->copyButtons()[1]->isVisible(); });
    page->copyButtons()[1]->click();
    waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("r8NbT2fA"); });
}

// The figures are read by position: entry 0 is the invited users, entry 3 the rate and entry 4 the
// balance in fen. A missing entry counts as zero, whole numbers may come as text, and a fraction
// is cut, so 1999.7 shows as ¥19.99. The text "19.99" is no whole number and gives zero.
TEST_F(InviteTest, StatisticsReadLeniently) {
    const std::pair<json, QStringList> cases[] = {
        {json::array(), {"¥0.00", "0", "0%"}},
        {json::array({5, 100, 0}), {"¥0.00", "5", "0%"}},
        {json::array({"2", "1999", 0, 15, "19.99"}), {"¥0.00", "2", "15%"}},
        {json::array({1, 0, 0, 5, 1999.7}), {"¥19.99", "1", "5%"}},
        {json::array({1, 0, 0, 5, "1999"}), {"¥19.99", "1", "5%"}},
    };
    serveAccount();
    for (const auto &[stat, shown] : cases) {
        // Each case replaces the last answer. The codes in it are an empty text, the word "null"
        // and an entry whose code is null, and not one of them may be shown.
        panel.on("GET", "/api/v1/user/invite/fetch", Answer::data({{"stat", stat}, {"codes", {"", "null", {{"code", nullptr}}}}}));
        InvitePageState state;
        // Odd values must not make the load fail; they only fall back to zero.
        ASSERT_TRUE(runTask(state.load()));
        EXPECT_EQ((QStringList{formatAmountCny(state.balanceFen()), state.invitedUsersText(), state.commissionRateText()}), shown)
            << stat.dump();
        EXPECT_TRUE(state.overview().shownCodes().isEmpty());
    }
}

// With a balance of 1999 fen, 19 yuan fits as 1900 and 20 yuan does not, as 2000 is one fen too
// many. Comparing in yuan with a rounded balance would let it through. The last amount times 100
// is about 1e19, beyond a signed 64-bit integer, and must be refused and not wrap around.
TEST(CommissionTransfer, AmountIsComparedWithTheBalanceInFen) {
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"19", 1900}, {" 19 ", 1900}, {"20", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt},
        {"", std::nullopt}, {"abc", std::nullopt}, {"19.5", std::nullopt}, {"99999999999999999", std::nullopt},
    };
    for (const auto &[text, fen] : cases) EXPECT_EQ(CommissionSheetState::transferFen(QString::fromLatin1(text), 1999), fen) << text;
}

TEST_F(InviteTest, TransferLargerThanTheCommissionIsRefusedBeforeAnyRequest) {
    serveAccount();
    QWidget window;
    InvitePage *page = openPage(window);
    ASSERT_FALSE(page->state()->loading());
    BottomSheetWrapper *sheet = page->openTransferSheet();
    ASSERT_NE(sheet, nullptr);
    // The state is a child object of the sheet, so the test can call transfer directly and wait
    // for its end.
    auto *state = sheet->findChild<CommissionSheetState *>();
    ASSERT_NE(state, nullptr);
    ToastLog toasts;
    toasts.watch(state);
    // 66 yuan is 6600 fen against a balance of 6580.
    runTask(state->transfer(QStringLiteral("66"))); // the balance is ¥65.80
    EXPECT_EQ(count("POST", "user/transfer"), 0u);
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("invite.transfer_amount")));

    // Taken before the transfer, so that the page's reload shows as a higher count.
    const size_t loads = count("GET", "user/invite/fetch");
    runTask(state->transfer(QStringLiteral("65")));
    ASSERT_EQ(count("POST", "user/transfer"), 1u);
    // Typed in yuan, sent in fen: 65 becomes 6500.
    EXPECT_EQ(json::parse(panel.requests("POST", "/api/v1/user/transfer")[0].body), (json{{"transfer_amount", 6500}}));
    // The reload is set off by the sheet's success and runs on its own, so both its request and
    // its end are awaited.
    waitUntil([&] { return count("GET", "user/invite/fetch") > loads && !page->state()->loading(); });
    // 6580 less 6500 leaves 80 fen.
    EXPECT_EQ(page->state()->balanceFen(), 80);
}

TEST_F(InviteTest, WithdrawalNeedsAnOpenMethodAndAnAccount) {
    // The callback changes the demo data before it is served, here with the closing flag as text.
    serveAccount([](json &d) { d["comm_config"]["withdraw_close"] = "1"; });
    InvitePageState open;
    ASSERT_TRUE(runTask(open.load()));
    ASSERT_TRUE(open.withdrawMethods()); // the text "1" does not close it

    // The same flag as a number does close withdrawals, and the state then offers no methods at
    // all.
    serveAccount([](json &d) { d["comm_config"]["withdraw_close"] = 1; });
    InvitePageState closed;
    ASSERT_TRUE(runTask(closed.load()));
    EXPECT_FALSE(closed.withdrawMethods());

    serveAccount();
    // Built directly with a balance in fen and two methods, so no page or load is involved.
    CommissionSheetState sheet(6580, {"支付宝", "USDT"});
    ToastLog toasts;
    toasts.watch(&sheet);
    // No method has been chosen yet, so this is refused although an account is given.
    runTask(sheet.withdraw(QStringLiteral("me@example.com")));
    sheet.chooseMethod(QStringLiteral("USDT"));
    // Now a method is chosen, but an account of spaces counts as empty.
    runTask(sheet.withdraw(QStringLiteral("  ")));
    EXPECT_EQ(toasts.size(), 2u);
    EXPECT_EQ(count("POST", "user/ticket/withdraw"), 0u);
    // Attached before the one valid withdrawal, to show that success is announced exactly once.
    QSignalSpy done(&sheet, &CommissionSheetState::done);
    // The spaces around the account must be gone from the body that is sent.
    runTask(sheet.withdraw(QStringLiteral(" T-wallet ")));
    ASSERT_EQ(count("POST", "user/ticket/withdraw"), 1u);
    EXPECT_EQ(json::parse(panel.requests("POST", "/api/v1/user/ticket/withdraw")[0].body),
              (json{{"withdraw_account", "T-wallet"}, {"withdraw_method", "USDT"}}));
    EXPECT_EQ(done.size(), 1);
}

TEST_F(InviteTest, GenerateTwiceQuicklySendsOneRequest) {
    serveAccount();
    InvitePageState state;
    ASSERT_TRUE(runTask(state.load()));
    // Both calls are made before either is awaited, so the second one meets a request still under
    // way and must not send its own.
    auto first = state.generateCode();
    auto second = state.generateCode();
    // The second task is awaited first: it has to end by itself and not hang on the first.
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_EQ(count("GET", "user/invite/save"), 1u);
    // The account starts with two codes, and the single request adds one.
    EXPECT_EQ(state.overview().shownCodes().size(), 3u);
    EXPECT_FALSE(state.generating());
}

TEST_F(InviteTest, RefusedActionsSayWhyAndEndTheirBusyState) {
    // The panel's message when it gives one, else the action's own text.
    const std::pair<Answer, bool> refusals[] = {
        {Answer::json({{"message", "Not now"}}, 400), true},
        {Answer::text("<html>oops</html>", 400, "text/html"), false},
    };
    for (const auto &[answer, panelSaysWhy] : refusals) {
        serveAccount();
        panel.on("GET", "/api/v1/user/invite/save", answer);
        panel.on("POST", "/api/v1/user/transfer", answer);
        panel.on("POST", "/api/v1/user/ticket/withdraw", answer);
        // The init capture makes an ordinary copy of the structured binding, which a lambda cannot
        // capture by name before C++20.
        auto said = [&, panelSaysWhy = panelSaysWhy](const char *key) { return panelSaysWhy ? QStringLiteral("Not now") : translate(QString::fromLatin1(key)); };

        InvitePageState page;
        ASSERT_TRUE(runTask(page.load()));
        ToastLog pageToasts;
        pageToasts.watch(&page);
        runTask(page.generateCode());
        // The busy flag must fall after a refusal as well, or the button would stay blocked.
        EXPECT_FALSE(page.generating());
        ASSERT_EQ(pageToasts.size(), 1u);
        EXPECT_EQ(pageToasts.items[0], std::make_pair(ToastKind::error, said("invite.generate_failed")));

        // One sheet state serves both actions, so the transfer's refusal must leave it ready for
        // the withdrawal.
        CommissionSheetState sheet(6580, {"USDT"});
        sheet.chooseMethod(QStringLiteral("USDT"));
        ToastLog sheetToasts;
        sheetToasts.watch(&sheet);
        QSignalSpy done(&sheet, &CommissionSheetState::done);
        runTask(sheet.transfer(QStringLiteral("10")));
        EXPECT_FALSE(sheet.submitting());
        runTask(sheet.withdraw(QStringLiteral("T-wallet")));
        EXPECT_FALSE(sheet.submitting());
        // A refusal must not fire done, which stands for success.
        EXPECT_EQ(done.size(), 0);
        ASSERT_EQ(sheetToasts.size(), 2u);
        EXPECT_EQ(sheetToasts.items[0], std::make_pair(ToastKind::error, said("invite.transfer_failed")));
        // The withdrawal falls back to the general submit text, not to one of the invitation
        // page's own.
        EXPECT_EQ(sheetToasts.items[1], std::make_pair(ToastKind::error, said("common.submit_failed")));
    }
}

// 120 entries on the panel, served a page at a time as "current" and "page_size" ask;
// `failing` makes the next request fail.
class CommissionPagesTest : public InviteTest {
protected:
    void SetUp() override {
        // The base class sets up first, and the handler is added after serveAccount so that it
        // takes the place of the account's own entries.
        InviteTest::SetUp();
        serveAccount();
        panel.onHandler("GET", "/api/v1/user/invite/details", [this](const fakepanel::Request &r) {
            // The page is noted before the failure is decided, so a failed request appears in the
            // list as well.
            pages.push_back(std::stoi(r.param("current")));
            if (failing) {
                // Cleared at once, so only one request fails and a retry succeeds.
                failing = false;
                return Answer::json({{"message", "busy"}}, 500);
            }
            const int size = std::stoi(r.param("page_size"));
            json data = json::array();
            // The second bound cuts the last page short: with 50 a page, page 3 covers 100 to 149
            // but stops after 119 and holds 20 entries. Each amount is 100 plus the entry's index,
            // which lets a test tell entries apart.
            for (int i = (pages.back() - 1) * size; i < pages.back() * size && i < kEntries; ++i)
                data.push_back({{"get_amount", 100 + i}, {"created_at", 1760000000 - i * 3600}});
            return Answer::json({{"data", data}, {"total", kEntries}});
        });
    }
    // At 50 entries a page this makes two full pages and one of 20.
    static constexpr int kEntries = 120;
    std::vector<int> pages;
    bool failing = false;
};

TEST_F(CommissionPagesTest, FurtherPagesAreAppendedUntilOneIsNotFull) {
    InvitePageState state;
    ToastLog toasts;
    toasts.watch(&state);
    ASSERT_TRUE(runTask(state.load()));
    // Only the first page comes with the load. It is full, so more may follow.
    EXPECT_EQ(state.commissions().size(), 50u);
    EXPECT_TRUE(state.hasMoreCommissions());

    // A failed page keeps the entries and can be asked for again.
    failing = true;
    // The failure must not move the page number on, or the next call would skip entries 50 to 99.
    runTask(state.loadMoreCommissions());
    EXPECT_EQ(state.commissions().size(), 50u);
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("busy")));
    EXPECT_TRUE(state.hasMoreCommissions());
    runTask(state.loadMoreCommissions());
    runTask(state.loadMoreCommissions());
    ASSERT_EQ(state.commissions().size(), 120u);
    // Entry 50 has amount 150 and entry 119 has 219, so the pages were joined in order with no gap
    // and no repeat.
    EXPECT_EQ(state.commissions()[50].getAmount, 150);
    EXPECT_EQ(state.commissions()[119].getAmount, 219);
    // Page 3 brought 20 entries where 50 were asked for, which marks the end.
    EXPECT_FALSE(state.hasMoreCommissions());
    // With the end known, this call must return without a request.
    runTask(state.loadMoreCommissions());
    // Page 2 appears twice: once for the failure and once for the retry.
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 2, 3}));

    // A reload starts from the first page again; a page asked for before it is dropped.
    auto late = state.loadMoreCommissions();
    // The first page replaces the old entries. Had it been appended, there would be 170.
    ASSERT_TRUE(runTask(state.load()));
    runTask(std::move(late));
    EXPECT_EQ(state.commissions().size(), 50u);
}

TEST_F(CommissionPagesTest, ScrollingToTheEndOfTheListLoadsTheNextPage) {
    QWidget window;
    InvitePage *page = openPage(window, 700);
    ASSERT_FALSE(page->state()->loading());
    // Counts the entries by their amount labels, which start with "+¥", so it measures what is on
    // the page and not what the state holds.
    auto shownEntries = [&] {
        int n = 0;
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("+¥"))) ++n;
        return n;
    };
    waitUntil([&] { return shownEntries() == 50; });
    // Showing the list must not ask for page 2 by itself; only scrolling does.
    EXPECT_EQ(pages, (std::vector<int>{1}));
    QScrollBar *bar = page->list()->pullList()->scrollArea()->verticalScrollBar();
    for (const int expected : {100, 120}) {
        // Scrolled to the end as a user keeps doing while the list's height catches up.
        waitUntil([&] {
            // The maximum grows as rows are laid out, so it is read again on each try. A value set
            // once could stop short of the new end.
            bar->setValue(bar->maximum());
            return shownEntries() >= expected;
        });
    }
    // At the end of the list a scroll asks for nothing more.
    bar->setValue(bar->maximum());
    // Gives a request that the scroll might have started time to show before the checks.
    SteppedClock::settle();
    EXPECT_FALSE(page->state()->hasMoreCommissions());
    EXPECT_FALSE(page->state()->loadingMoreCommissions());
    // The repeated scrolling must not have asked for any page twice.
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
    bool endShown = false;
    // The end text counts only if its label is visible, not if it merely exists on the page.
    for (QLabel *l : page->findChildren<QLabel *>()) endShown |= l->text() == translate("common.no_more") && l->isVisible();
    EXPECT_TRUE(endShown);
}

TEST_F(InviteTest, TheWithdrawRowsFadeToTheChoiceAndGenerateShowsItsSpinner) {
    serveAccount();
    QWidget window;
    InvitePage *page = openPage(window, 800);
    // Shown and laid out: a click lands on the button only once it has its size.
    waitUntil([&] { return page->generateButton() && page->generateButton()->isVisible() && page->generateButton()->height() > 0; });

    // Asking for a code: a spinner in place of the button's text until the new code shows.
    auto answer = std::make_shared<fakepanel::Gate>();
    panel.on("GET", "/api/v1/user/invite/save", Answer::data(true).until(answer));
    const QString label = page->generateButton()->text();
    QTest::mouseClick(page->generateButton(), Qt::LeftButton);
    // The button is asked for again in each wait and checked for null, so the test does not rely
    // on one widget staying in place while the page changes.
    waitUntil([&] { return page->generateButton() && page->generateButton()->text().isEmpty(); });
    auto *spinner = page->generateButton()->findChild<ActivitySpinner *>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(page->generateButton()->isEnabled());
    // Only now does the request finish, so everything checked above belongs to the time of
    // waiting.
    answer->open();
    waitUntil([&] { return !page->state()->generating(); });
    // The state ends first and the button follows, hence a second wait for the text.
    waitUntil([&] { return page->generateButton() && page->generateButton()->text() == label; });
    EXPECT_TRUE(page->generateButton()->isEnabled());

    // From here on, animations move only when the test advances them, which makes the values
    // between two looks repeatable.
    SteppedAnimationClock animations;
    BottomSheetWrapper *sheet = page->openWithdrawSheet();
    ASSERT_NE(sheet, nullptr);
    waitUntil([&] { return sheet->isVisible(); });
    const QList<ChoiceChip *> rows = sheet->findChildren<ChoiceChip *>(QStringLiteral("withdrawMethod"));
    ASSERT_EQ(rows.size(), 3);
    for (ChoiceChip *row : rows) EXPECT_EQ(row->chosenLook(), 0.0) << "unchosen rows are faint";
    QTest::mouseClick(rows[1], Qt::LeftButton);
    // One full change time takes the clicked row from 0 to exactly 1.
    animations.advance(ChoiceChip::kChangeMs);
    EXPECT_EQ(rows[1]->chosenLook(), 1.0);
    QTest::mouseClick(rows[2], Qt::LeftButton);
    // Half way, the old choice is still fading out and the new one has not fully come in, so the
    // two run side by side.
    animations.advance(ChoiceChip::kChangeMs / 2);
    EXPECT_GT(rows[1]->chosenLook(), 0.0);
    EXPECT_LT(rows[2]->chosenLook(), 1.0);
    // The second half completes the change, and both rows must end exactly on their final values.
    animations.advance(ChoiceChip::kChangeMs / 2);
    EXPECT_EQ(rows[1]->chosenLook(), 0.0);
    EXPECT_EQ(rows[2]->chosenLook(), 1.0);
    // The look and the state must agree: the third row is the method that would be sent.
    EXPECT_EQ(sheet->findChild<CommissionSheetState *>()->chosenMethod(), QStringLiteral("PayPal"));
    closeSheet(sheet);
}

} // namespace
