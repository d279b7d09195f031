// The invitation page against the fake panel: the figures, copying a code, a new code,
// and the transfer and withdraw sheets with their checks before any request.
#include "purchase/purchase_fixture.h"

#include "components/bottom_sheet.h"
#include "components/list_page.h"
#include "components/panel_text.h"
#include "screens/dash/settings/invite_page.h"
#include "screens/dash/settings/invite_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

class InviteTest : public PurchaseTest {
protected:
    size_t count(const char *method, const char *path) const { return panel.count(method, std::string("/api/v1/") + path); }
};

TEST_F(InviteTest, FiguresCodesAndCopy) {
    serveAccount();
    QWidget window;
    auto *page = new InvitePage(&window);
    window.resize(440, 900);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !page->state()->loading(); }));
    ASSERT_FALSE(page->state()->errorText());
    // Balance, total, confirming, invited users, rate.
    EXPECT_EQ(page->figures(), (QStringList{"¥65.80", "¥128.00", "¥24.00", "3", "10%"}));
    ASSERT_EQ(page->copyButtons().size(), 2u);
    QGuiApplication::clipboard()->clear();
    // Qt shows widgets added to a shown window on its next turn of the event loop.
    EXPECT_TRUE(waitUntil([&] { return page->copyButtons()[1]->isVisible(); }));
    page->copyButtons()[1]->click();
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("r8NbT2fA"); }))
        << QGuiApplication::clipboard()->text().toStdString();
}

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
        panel.on("GET", "/api/v1/user/invite/fetch", Answer::data({{"stat", stat}, {"codes", {"", "null", {{"code", nullptr}}}}}));
        InvitePageState state;
        ASSERT_TRUE(runTask(state.load()));
        EXPECT_EQ((QStringList{formatAmountCny(state.balanceFen()), state.invitedUsersText(), state.commissionRateText()}), shown)
            << stat.dump();
        EXPECT_TRUE(state.overview().shownCodes().isEmpty());
    }
}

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
    auto *page = new InvitePage(&window);
    window.resize(440, 900);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !page->state()->loading(); }));
    BottomSheetWrapper *sheet = page->openTransferSheet();
    ASSERT_NE(sheet, nullptr);
    auto *state = sheet->findChild<CommissionSheetState *>();
    ASSERT_NE(state, nullptr);
    ToastLog toasts;
    toasts.watch(state);
    runTask(state->transfer(QStringLiteral("66"))); // the balance is ¥65.80
    EXPECT_EQ(count("POST", "user/transfer"), 0u);
    EXPECT_TRUE(toasts.has(ToastKind::error, translate("invite.transfer_amount")));

    const size_t loads = count("GET", "user/invite/fetch");
    runTask(state->transfer(QStringLiteral("65")));
    ASSERT_EQ(count("POST", "user/transfer"), 1u);
    EXPECT_EQ(json::parse(panel.requests("POST", "/api/v1/user/transfer")[0].body), (json{{"transfer_amount", 6500}}));
    ASSERT_TRUE(waitUntil([&] { return count("GET", "user/invite/fetch") > loads && !page->state()->loading(); }));
    EXPECT_EQ(page->state()->balanceFen(), 80);
}

TEST_F(InviteTest, WithdrawalNeedsAnOpenMethodAndAnAccount) {
    serveAccount([](json &d) { d["comm_config"]["withdraw_close"] = "1"; });
    InvitePageState open;
    ASSERT_TRUE(runTask(open.load()));
    ASSERT_TRUE(open.withdrawMethods()); // the text "1" does not close it

    serveAccount([](json &d) { d["comm_config"]["withdraw_close"] = 1; });
    InvitePageState closed;
    ASSERT_TRUE(runTask(closed.load()));
    EXPECT_FALSE(closed.withdrawMethods());

    serveAccount();
    CommissionSheetState sheet(6580, {"支付宝", "USDT"});
    ToastLog toasts;
    toasts.watch(&sheet);
    runTask(sheet.withdraw(QStringLiteral("me@example.com")));
    sheet.chooseMethod(QStringLiteral("USDT"));
    runTask(sheet.withdraw(QStringLiteral("  ")));
    EXPECT_EQ(toasts.size(), 2u);
    EXPECT_EQ(count("POST", "user/ticket/withdraw"), 0u);
    QSignalSpy done(&sheet, &CommissionSheetState::done);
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
    auto first = state.generateCode();
    auto second = state.generateCode();
    runTask(std::move(second));
    runTask(std::move(first));
    EXPECT_EQ(count("GET", "user/invite/save"), 1u);
    EXPECT_EQ(state.overview().shownCodes().size(), 3u);
    EXPECT_FALSE(state.generating());
}

} // namespace
