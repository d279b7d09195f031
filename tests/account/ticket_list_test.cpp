// The ticket list against the fake panel: status labels by panel kind, the add button
// by configuration, the create sheet, and a ticket opened, answered by staff through the
// poll and closed, end to end.
#include "account_fixture.h"

#include "components/bottom_sheet.h"
#include "components/ios_style_input.h"
#include "components/list_page.h"
#include "components/pressable.h"
#include "screens/dash/settings/support/ticket_detail_page.h"
#include "screens/dash/settings/support/ticket_detail_state.h"
#include "screens/dash/settings/support/ticket_list_state.h"
#include "screens/dash/settings/support/ticket_page.h"
#include "services/panel/ticket_service.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <mutex>

namespace {

using nlohmann::json;
using Tone = TicketListState::Tone;

// The panel's tickets: the list, one ticket with its messages, opening, replying and
// closing, as the panel keeps them.
class TicketDesk {
public:
    // Registers the three handlers on the panel, each holding a pointer to this desk. The desk
    // must therefore live as long as ticket requests can arrive. Replies have no handler here;
    // staff answers come in through answer().
    explicit TicketDesk(FakePanel &panel) {
        panel.onHandler("GET", kTicketFetch, [this](const fakepanel::Request &r) {
            std::lock_guard lock(m_mutex);
            // The list and a single ticket share one path, and a missing id means the list. List
            // entries leave out the messages, so a conversation can only come from a request with
            // an id.
            if (r.param("id").empty()) {
                json list = json::array();
                for (const json &t : m_tickets)
                    list.push_back({{"id", t["id"]}, {"subject", t["subject"]}, {"status", t["status"]},
                                    {"reply_status", t["reply_status"]}, {"updated_at", 1700000000}});
                return Answer::data(list);
            }
            // The parameter is text and the stored id a number, so the number is turned into text
            // for the comparison: 1 matches "1".
            for (const json &t : m_tickets)
                if (std::to_string(t["id"].get<int>()) == r.param("id")) return Answer::data(t);
            return Answer::json({{"message", "no such ticket"}}, 404);
        });
        panel.onHandler("POST", "/api/v1/user/ticket/save", [this](const fakepanel::Request &r) {
            const json body = json::parse(r.body);
            std::lock_guard lock(m_mutex);
            // Ids count up from 1: with an empty desk the first ticket gets 1, which is why the
            // tests look for "ticket:1". This stays unique because tickets are closed but never
            // removed.
            const int id = int(m_tickets.size()) + 1;
            // The text sent on opening becomes the first message, marked as the user's own. The
            // flag is a boolean here and a number in answer(), so both forms reach the parser.
            m_tickets.push_back({{"id", id}, {"subject", body["subject"]}, {"status", 0}, {"reply_status", 0},
                                 {"message", json::array({{{"is_me", true}, {"message", body["message"]}, {"updated_at", 1700000000}}})}});
            return Answer::data(true);
        });
        panel.onHandler("POST", "/api/v1/user/ticket/close", [this](const fakepanel::Request &r) {
            const json body = json::parse(r.body);
            std::lock_guard lock(m_mutex);
            // Closing only changes the status and keeps the messages. An id that matches no ticket
            // changes nothing and is still answered with true.
            for (json &t : m_tickets)
                if (t["id"] == body["id"]) t["status"] = 1;
            return Answer::data(true);
        });
    }
    // Staff writes into ticket `id`.
    void answer(int id, const std::string &text) {
        std::lock_guard lock(m_mutex);
        for (json &t : m_tickets)
            if (t["id"] == id) {
                // Adds to the stored ticket only; nothing is pushed to the application, so an open
                // page learns of it with its next poll.
                t["message"].push_back({{"is_me", 0}, {"message", text}, {"updated_at", 1700000100}});
                t["reply_status"] = 1;
            }
    }

private:
    std::mutex m_mutex;
    // Starts as an array and not as null, so an empty desk answers with an empty list.
    json m_tickets = json::array();
};

TEST_F(AccountTest, TicketStatusFollowsThePanelKind) {
    struct Case {
        const char *backend;
        int status, reply;
        const char *key;
        Tone tone;
    };
    // A status of 1 means closed whatever the reply flag says. For open tickets the flag's meaning
    // depends on the panel: a 1 reads as replied on V2Board, but as open on XiaoV2Board and
    // XBoard, where 0 reads as replied.
    const Case cases[] = {
        {"V2Board", 1, 0, "ticket.status_closed", Tone::closed},
        {"XBoard", 1, 1, "ticket.status_closed", Tone::closed},
        {"V2Board", 0, 1, "ticket.status_replied", Tone::replied},
        {"V2Board", 0, 0, "ticket.status_open", Tone::open},
        {"XiaoV2Board", 0, 1, "ticket.status_open", Tone::open},
        {"XiaoV2Board", 0, 0, "ticket.status_replied", Tone::replied},
        {"XBoard", 0, 1, "ticket.status_open", Tone::open},
        {"XBoard", 0, 0, "ticket.status_replied", Tone::replied},
    };
    for (const Case &c : cases) {
        // Set inside the loop and before statusOf(), which is given only the ticket and so takes
        // the panel kind from the configuration.
        useConfig({{"backend_type", c.backend}});
        Ticket t;
        t.status = c.status;
        t.replyStatus = c.reply;
        const auto s = TicketListState::statusOf(t);
        EXPECT_EQ(s.key, QString::fromLatin1(c.key)) << c.backend << c.status << c.reply;
        EXPECT_EQ(s.tone, c.tone) << c.backend << c.status << c.reply;
    }
}

TEST_F(AccountTest, AddButtonOnlyWhenNewTicketsAreAllowed) {
    panel.on("GET", kTicketFetch, Answer::data(json::array()));
    // Only the exact lowercase "true" allows new tickets; an empty value, "false" and even "TRUE"
    // leave the button out.
    for (const auto &[config, shown] : std::vector<std::pair<json, bool>>{{{{"allow_create_ticket", ""}}, false},
                                                                        {{{"allow_create_ticket", "false"}}, false},
                                                                        {{{"allow_create_ticket", "TRUE"}}, false},
                                                                        {{{"allow_create_ticket", "true"}}, true}}) {
        // The configuration must be in place before the page is constructed, since the button is
        // checked right after that, before any answer has arrived.
        useConfig(config);
        TicketPage page;
        EXPECT_EQ(page.addButton() != nullptr, shown) << config.dump();
        // Lets the load finish before the page goes out of scope at the end of the pass; the empty
        // state is only meaningful after that.
        waitUntil([&] { return !page.state()->loading(); });
        EXPECT_TRUE(page.list()->showsEmpty());
    }
}

TEST_F(AccountTest, ARefusedTicketSaysWhyAndKeepsItsTexts) {
    // The panel's message when it gives one, else the sheet's own text.
    const std::pair<Answer, QString> refusals[] = {
        {Answer::json({{"message", "Too many open tickets"}}, 400), QStringLiteral("Too many open tickets")},
        {Answer::text("<html>oops</html>", 400, "text/html"), tr("common.submit_failed")},
    };
    // The first refusal carries a readable message, which is shown as it is. The second is an HTML
    // page with no message to take, so the sheet's own text is used and the markup is not shown.
    for (const auto &[answer, said] : refusals) {
        panel.on("POST", "/api/v1/user/ticket/save", answer);
        TicketCreateState state;
        state.setSubject(QStringLiteral("Slow"));
        state.setMessage(QStringLiteral("Every node is slow."));
        ToastLog toasts;
        toasts.watch(&state);
        // Watches for the signal of a successful creation, which a refusal must not raise.
        QSignalSpy created(&state, &TicketCreateState::created);
        runTask(state.submit());
        EXPECT_FALSE(state.busy());
        EXPECT_EQ(created.size(), 0);
        // Exactly one toast: the size is asserted first, because the next line reads item 0.
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts.items[0], std::make_pair(ToastKind::error, said));
        // The texts must survive the refusal, so that the user can submit again without retyping
        // them.
        EXPECT_EQ(state.subject(), QStringLiteral("Slow"));
        EXPECT_EQ(state.message(), QStringLiteral("Every node is slow."));
    }
}

TEST_F(AccountTest, ATicketIsOpenedAnsweredAndClosedAndThePollStopsAtClosed) {
    // On V2Board a reply flag of 0 reads as open, which is the status expected for the new ticket
    // further down.
    useConfig({{"allow_create_ticket", "true"}, {"backend_type", "V2Board"}});
    // The desk has to exist before the page opens, because the page loads its list at once and
    // needs the handlers by then.
    TicketDesk desk(panel);
    ASSERT_TRUE(SettingsEntries::open(SettingsEntry::tickets, nav->top(), nullptr));
    auto *list = qobject_cast<TicketPage *>(nav->top());
    ASSERT_NE(list, nullptr);
    clock.runUntil([&] { return !list->state()->loading(); });
    EXPECT_TRUE(list->list()->showsEmpty());

    // Opening: blank texts send nothing; filled ones are sent trimmed.
    list->addButton()->click();
    auto *sheet = topSheet<BottomSheetWrapper>();
    ASSERT_NE(sheet, nullptr);
    auto *submit = sheet->findChild<QPushButton *>(QStringLiteral("ticketNewSubmit"));
    sheet->findChild<IosStyleInput *>(QStringLiteral("ticketNewSubject"))->lineEdit()->setText(QStringLiteral("  Slow  "));
    // The subject is filled and the content is only white space: one blank field is enough to stop
    // the submission.
    sheet->findChild<QPlainTextEdit *>(QStringLiteral("ticketNewContent"))->setPlainText(QStringLiteral(" \n "));
    submit->click();
    // The error toast marks the end of the attempt, so the zero requests counted next are final
    // and not merely early.
    clock.runUntil([&] { return shown->wasShown(ToastKind::error, tr("auth.fill_all_fields")); });
    EXPECT_EQ(posts("user/ticket/save"), 0u);
    sheet->findChild<QPlainTextEdit *>(QStringLiteral("ticketNewContent"))->setPlainText(QStringLiteral("\nEvery node is slow.\n"));
    submit->click();
    clock.runUntil([&] { return shown->wasShown(ToastKind::success, tr("ticket.submit")); });
    // The outer spaces and line breaks are gone from both texts, and the level is sent as 0
    // although the test did not choose one.
    EXPECT_EQ(bodyOf("user/ticket/save"), (json{{"subject", "Slow"}, {"level", 0}, {"message", "Every node is slow."}}));
    EXPECT_EQ(topSheet(), nullptr);
    // The list loads again by itself once the ticket is created; the test does nothing to refresh
    // it.
    clock.runUntil([&] { return list->state()->rows().size() == 1 && !list->state()->loading(); });
    // The row's widget can appear later than the row in the state, and the click below needs the
    // widget.
    clock.runUntil([&] { return list->findChild<Pressable *>(QStringLiteral("ticket:1")) != nullptr; });
    EXPECT_EQ(list->findChild<QLabel *>(QStringLiteral("ticketStatus"))->text(), tr("ticket.status_open"));

    // The conversation: staff's answer arrives through the poll.
    QTest::mouseClick(list->findChild<Pressable *>(QStringLiteral("ticket:1")), Qt::LeftButton);
    auto *detail = qobject_cast<TicketDetailPage *>(nav->top());
    ASSERT_NE(detail, nullptr);
    QPointer<TicketDetailPage> alive(detail);
    // A single bubble with the submitted text shows that the desk's stored message came back
    // through the request with an id.
    clock.runUntil([&] { return detail->bubbleTexts() == QStringList{QStringLiteral("Every node is slow.")}; });
    EXPECT_TRUE(detail->state()->polling());
    desk.answer(1, "Try another node.");
    // The second bubble can only come from the poll, as the page is left untouched after the
    // staff's answer.
    clock.runUntil([&] { return detail->bubbleTexts().size() == 2; });
    EXPECT_EQ(detail->bubbleTexts()[1], QStringLiteral("Try another node."));

    // Closed: the poll ends with the page and the list loads again, showing it closed.
    const size_t listLoads = panel.requests("GET", kTicketFetch).size();
    // The button is the last use of `detail`: the page goes away once the close succeeds, and from
    // here on only `alive` may be asked about it.
    detail->closeButton()->click();
    clock.runUntil([&] { return alive.isNull(); });
    // The rows are checked for being empty before the first is read, because the condition is also
    // evaluated while the reload is under way.
    clock.runUntil([&] {
        return !list->state()->loading() && !list->state()->rows().empty() && list->state()->rows()[0].isClosed();
    });
    // The count covers list and conversation requests together, since both use the same path, so
    // it only has to be greater and not exactly one more.
    EXPECT_GT(panel.requests("GET", kTicketFetch).size(), listLoads);
    // The label is looked up on every pass and may be missing for a while, because reloading can
    // replace the cards; a pointer kept from before could be stale.
    clock.runUntil([&] {
        auto *status = list->findChild<QLabel *>(QStringLiteral("ticketStatus"));
        return status && status->text() == tr("ticket.status_closed");
    });
    EXPECT_EQ(nav->top(), list);
}

TEST_F(AccountTest, ThePollOfAnOpenPageEndsWhenStaffClosesTheTicket) {
    TicketDesk desk(panel);
    // Creates the ticket through the service without any list page, and on an empty desk it gets
    // the id 1 used from here on.
    runTask(TicketService::create(QStringLiteral("s"), QStringLiteral("m")));
    auto *detail = push(new TicketDetailPage(1));
    // The poll must be seen running first; otherwise the wait for it to stop could succeed before
    // it had ever started.
    clock.runUntil([&] { return detail->state()->polling(); });
    EXPECT_TRUE(detail->showsInputBar());
    // Staff closes it from the panel's side.
    runTask(TicketService::close(1));
    // The close went straight through the service, not through this page, so the poll is how the
    // page finds out, and applying that status is what ends the poll.
    clock.runUntil([&] { return !detail->state()->polling(); });
    EXPECT_TRUE(detail->state()->closed());
    EXPECT_TRUE(detail->showsClosedNote());
    // Unlike a close from the page's own button, this one leaves the page open: the note takes the
    // place of the input bar, and the conversation can still be read.
    EXPECT_FALSE(detail->showsInputBar());
    EXPECT_TRUE(detail->closeButton()->isHidden());
}

} // namespace
