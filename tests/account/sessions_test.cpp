// Signed-in sessions against the fake panel: how a user agent reads, the order with this
// application's session first, and removal, which asks first, sends nothing when
// cancelled, and loads the list again when the panel signed the session out.
#include "account_fixture.h"

#include "components/list_page.h"
#include "components/swipe_to_remove.h"
#include "components/bottom_sheet.h"
#include "screens/dash/settings/account/session_device.h"
#include "screens/dash/settings/account/sessions_page.h"
#include "screens/dash/settings/account/sessions_state.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

using nlohmann::json;
using icons::Icon;

const std::string kList = "/api/v1/user/getActiveSession";
const std::string kRemove = "/api/v1/user/removeActiveSession";

// A sign-in token of three parts whose middle one carries `session`.
QString tokenFor(const char *session) {
    // Uses the URL-safe base64 alphabet without padding, as JSON Web Tokens do, so the encoded
    // claims contain no dot that would break the split into three parts.
    const QByteArray claims = QByteArray::fromStdString(json{{"session", session}}.dump());
    return QStringLiteral("h.") + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

// Collects the texts of the labels sharing one object name, in the order findChildren meets them.
// Each card repeats the same names, so an index into the result stands for a card's position in
// the list.
QStringList labels(const SessionsPage &page, const char *name) {
    QStringList out;
    for (auto *l : page.findChildren<QLabel *>(QString::fromLatin1(name))) out << l->text();
    return out;
}

TEST_F(AccountTest, UserAgentsReadAsDevices) {
    // The configured agent and title differ on purpose: the agent "QELM" is what gets matched,
    // while the title "Ruvane" is what must appear in the label.
    useConfig({{"ua", "QELM"}, {"title", "Ruvane"}});
    const QString browser = tr("sessions.browser");
    struct Case {
        const char *ua;
        QString label;
        Icon icon;
    };
    // Several strings match more than one platform, so the order of the checks matters: the
    // Android agent also contains "Linux", and the iPad one also contains "Mac OS X". The
    // lowercase "qelm/1.0.0" shows that this application is recognised whatever the case, and
    // without a platform its label is the title alone.
    const Case cases[] = {
        {"Mozilla/5.0 (Linux; Android 14)", QStringLiteral("Android · ") + browser, Icon::phoneAndroid},
        {"Mozilla/5.0 (iPad; CPU OS 17 like Mac OS X)", QStringLiteral("iOS · ") + browser, Icon::phoneIos},
        {"qelm/1.0.0 (macOS 14)", QStringLiteral("Ruvane · macOS"), Icon::laptopMac},
        {"QELM/1.0.0", QStringLiteral("Ruvane"), Icon::deviceOther},
        {"Mozilla/5.0 (Windows NT 10.0)", QStringLiteral("Windows · ") + browser, Icon::desktopWindows},
        // Not a browser: the platform's name, the other-device mark.
        {"okhttp (Windows)", QStringLiteral("Windows · ") + browser, Icon::deviceOther},
        {"curl/8.5.0", browser, Icon::deviceOther},
        {"", tr("sessions.unknown_device"), Icon::deviceOther},
    };
    for (const Case &c : cases) {
        // The agent text is streamed into both checks below, because a failure inside the loop
        // would not otherwise tell which case it belongs to.
        const SessionDevice d = describeUserAgent(QString::fromLatin1(c.ua));
        EXPECT_EQ(d.label, c.label) << c.ua;
        EXPECT_EQ(d.icon, c.icon) << c.ua;
    }
}

TEST_F(AccountTest, SessionsListTheCurrentFirstWhichCannotBeRemoved) {
    // Makes "old" the current session, although the panel lists "new" before it and gives that one
    // the later login.
    runTask(saveAuthToken(tokenFor("old")));
    // The entries are uneven on purpose: "old" has its time as a string and no address, and "none"
    // has neither a time nor a user agent. None of them may be dropped, and a gap shows as a dash.
    panel.on("GET", kList,
             Answer::data({{"new", {{"login_at", 200}, {"ip", "1.2.3.4"}, {"ua", "curl/8"}}},
                           {"old", {{"login_at", "100"}, {"ua", "curl/7"}}},
                           {"none", {{"ip", "5.6.7.8"}}}}));
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::sessions, nav->top(), nullptr));
    auto *page = qobject_cast<SessionsPage *>(nav->top());
    ASSERT_NE(page, nullptr);
    // Waits for the labels as well as for the state, because the checks below read both the rows
    // and the widgets built from them.
    waitUntil([&] { return !page->state()->loading() && labels(*page, "sessionDetail").size() == 3; });
    const auto &rows = page->state()->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sessionId, QStringLiteral("old"));
    EXPECT_TRUE(rows[0].isCurrent);
    EXPECT_EQ(rows[1].sessionId, QStringLiteral("new"));
    const QStringList details = labels(*page, "sessionDetail");
    // The current session comes first, so index 0 is "old": a dash for the missing address, then
    // the string "100" read as the number 100.
    EXPECT_EQ(details[0], QStringLiteral("—  ·  ") + SessionsPage::timeText(100));
    EXPECT_EQ(details[2], QStringLiteral("5.6.7.8  ·  —"));
    EXPECT_EQ(labels(*page, "sessionCurrent").size(), 1);
    const auto removable = page->removableCards();
    // Three rows but two removable cards, since the current session gets none. The first removable
    // card is therefore "new", the second row of the list.
    ASSERT_EQ(removable.size(), 2u);
    EXPECT_EQ(removable[0]->objectName(), QStringLiteral("session:new"));
}

TEST_F(AccountTest, RemovingASessionAsksFirstThenSignsItOutAndReloads) {
    // The first answer feeds the page's own load and the second the reload after the removal. The
    // second lacks "a", so the row can be seen to go because of what the panel says.
    panel.onSequence("GET", kList,
                     {Answer::data({{"a", {{"login_at", 200}, {"ua", "curl/8"}, {"ip", "9.9.9.9"}}},
                                    {"b", {{"login_at", 100}}}}),
                      Answer::data({{"b", {{"login_at", 100}}}})});
    panel.on("POST", kRemove, Answer::data(true));
    auto *page = push(new SessionsPage);
    // No token is saved in this test, and both sessions turn out removable.
    waitUntil([&] { return page->removableCards().size() == 2; });
    SwipeToRemove *card = page->removableCards()[0];
    // Cards can be destroyed when the list is rebuilt, so the later check goes through a guarded
    // pointer, not through `card`.
    QPointer<SwipeToRemove> alive(card);

    // Cancelled: nothing is sent and the card springs back.
    auto first = platform::share(card->swipeAway());
    // The swipe's task stays open until the question is answered. It is therefore held in `first`
    // and polled, where waiting for it to end here would block before the button could be clicked.
    waitUntil([] { return topSheet() != nullptr; });
    QWidget *sheet = topSheet();
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("confirmTitle"))->text(), tr("sessions.remove_title"));
    EXPECT_TRUE(sheet->findChildren<QLabel *>().size() >= 2);
    sheet->findChild<QPushButton *>(QStringLiteral("confirmCancel"))->click();
    // The count is read only after the task has ended; checked earlier, a zero could merely mean
    // that the request had not gone out yet.
    waitUntil([&] { return first.isSettled(); });
    EXPECT_EQ(panel.count("POST", kRemove), 0u);
    waitUntil([&] { return alive && alive->offset() == 0; });

    // Confirmed: signed out, and the list comes again from the panel.
    auto second = platform::share(card->swipeAway());
    waitUntil([] { return topSheet() != nullptr; });
    topSheet()->findChild<QPushButton *>(QStringLiteral("confirmAction"))->click();
    // Two list requests are the initial load and the reload. The loading flag is checked too,
    // since the request is counted before its answer has necessarily been applied.
    waitUntil([&] { return panel.count("GET", kList) == 2 && !page->state()->loading(); });
    EXPECT_EQ(bodyOf("user/removeActiveSession"), (json{{"session_id", "a"}}));
    EXPECT_TRUE(shown->wasShown(ToastKind::success, tr("sessions.removed")));
    ASSERT_EQ(page->state()->rows().size(), 1u);
    EXPECT_EQ(page->state()->rows()[0].sessionId, QStringLiteral("b"));
    // The widgets may follow the state a moment later, so the card count is waited for and not
    // asserted at once.
    waitUntil([&] { return page->removableCards().size() == 1; });
}

// Without a mouse drag: the Delete key on the focused card, and the card's context menu
// (a right click), each ask first and sign the session out as the swipe does.
TEST_F(AccountTest, ASessionIsSignedOutFromTheKeyboardOrItsContextMenu) {
    panel.on("GET", kList, Answer::data({{"a", {{"login_at", 200}, {"ua", "curl/8"}}}, {"b", {{"login_at", 100}}}}));
    panel.on("POST", kRemove, Answer::data(true));
    // Qt reports a focus widget only for the active window, so without this step the Tab search
    // below would have nothing to find.
    window->activateWindow();
    waitUntil([&] { return window->isActiveWindow(); });
    auto *page = push(new SessionsPage);
    waitUntil([&] { return page->removableCards().size() == 2; });

    // Tab reaches the card; Delete asks, and a cancel sends nothing.
    SwipeToRemove *card = page->removableCards()[0];
    waitUntil([&] { return card->isVisible(); });
    // Sends Tab to whichever widget has the focus, or to the window when none has. The limit of 20
    // steps keeps an unreachable card from looping forever; the assertion after it then reports
    // the failure.
    for (int i = 0; i < 20 && QApplication::focusWidget() != card; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), card);
    QTest::keyClick(card, Qt::Key_Delete);
    // While the question is open the card is moved aside by its full width, just as after a
    // completed swipe; cancelling brings the offset back to 0.
    waitUntil([&] { return topSheet() != nullptr && card->offset() == card->width(); });
    topSheet()->findChild<QPushButton *>(QStringLiteral("confirmCancel"))->click();
    waitUntil([&] { return topSheet() == nullptr && card->offset() == 0; });
    EXPECT_EQ(panel.count("POST", kRemove), 0u);

    // A right click opens the menu; its one entry, chosen with the keyboard, asks.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, card->mapTo(window.get(), card->rect().center()));
    // The click above goes to the native window and not to the card, because Qt creates the
    // context menu event while handling a window's mouse input. The menu is then looked up as a
    // child of the card, and only counts once it is visible.
    QMenu *menu = nullptr;
    waitUntil([&] { return (menu = card->findChild<QMenu *>()) != nullptr && menu->isVisible(); });
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), tr("sessions.remove"));
    // Down selects the only entry and Return triggers it, so the test does not depend on where the
    // menu was placed.
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    waitUntil([] { return topSheet() != nullptr; });
    topSheet()->findChild<QPushButton *>(QStringLiteral("confirmAction"))->click();
    waitUntil([&] { return panel.count("POST", kRemove) == 1; });
    EXPECT_EQ(bodyOf("user/removeActiveSession"), (json{{"session_id", "a"}}));
}

TEST_F(AccountTest, ADragToTheLeftPastAThirdAsksAndAShortOneSpringsBack) {
    // Counts how often the row asks. The callback answers false, a refusal, so the row has to
    // return after asking as well. The counter is declared before `host`, which owns the row, and
    // so outlives the callback that refers to it.
    int asked = 0;
    auto *row = new SwipeToRemove(new QLabel(QStringLiteral("device")), [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    QWidget host;
    host.resize(300, 60);
    row->setParent(&host);
    // The width sets the threshold: a third of 300 is 100, so the drag of 80 below stays short of
    // it and the drag of 120 passes it.
    row->setGeometry(0, 0, 300, 60);
    host.show();
    // Presses at x = 280 and moves left, so drag(80) ends at x = 200. The offset is checked before
    // the release, when the row must follow the pointer exactly; it counts leftward movement as
    // positive.
    auto drag = [&](int distance) {
        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(280, 30));
        QTest::mouseMove(row, QPoint(280 - distance, 30));
        EXPECT_EQ(row->offset(), distance);
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(280 - distance, 30));
    };
    // A drag to the right moves nothing.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(100, 30));
    QTest::mouseMove(row, QPoint(200, 30));
    EXPECT_EQ(row->offset(), 0);
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(200, 30));

    drag(80);
    waitUntil([&] { return row->offset() == 0; });
    // Read once the row is back at 0, when a question caused by the short drag would already have
    // been counted.
    EXPECT_EQ(asked, 0);
    drag(120);
    waitUntil([&] { return asked == 1; });
    // Refused: back in place.
    waitUntil([&] { return row->offset() == 0; });
}

TEST_F(AccountTest, ARefusedRemovalKeepsTheSession) {
    panel.on("GET", kList, Answer::data({{"a", {{"login_at", 1}}}}));
    // A refusal comes in two forms: a successful answer whose data is false, which gives no reason
    // and gets the application's own text, and an error status whose message is shown word for
    // word.
    const std::pair<Answer, QString> cases[] = {
        {Answer::data(false), tr("sessions.remove_failed")},
        {Answer::json({{"message", "not yours"}}, 403), QStringLiteral("not yours")},
    };
    for (const auto &[answer, text] : cases) {
        panel.on("POST", kRemove, answer);
        // The state asks through this callback; answering true at once skips the question, so that
        // the panel's refusal is what stops the removal.
        SessionsState state([](const LoginSession &) -> QCoro::Task<bool> { co_return true; });
        ToastLog toasts;
        toasts.watch(&state);
        runTask(state.load());
        EXPECT_FALSE(runTask(state.remove(state.rows()[0])));
        EXPECT_TRUE(toasts.has(ToastKind::error, text)) << text.toStdString();
        EXPECT_EQ(state.rows().size(), 1u);
    }
    // One load for each of the two cases. A reload after a failed removal would make it more.
    EXPECT_EQ(panel.count("GET", kList), 2u);
}

} // namespace
