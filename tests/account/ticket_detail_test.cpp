// One ticket's conversation against the fake panel: the poll that brings staff answers
// and applies the status on every answer, stopping at closed; replies; closing; and the
// page going away while requests run.
#include "account_fixture.h"

#include "components/ios_style_input.h"
#include "screens/dash/settings/support/ticket_detail_page.h"
#include "screens/dash/settings/support/ticket_detail_state.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <atomic>
#include <mutex>

namespace {

using nlohmann::json;

// The panel's flag is written as the number 1 or 0 here, not as a boolean, so the parser must
// accept numbers.
json message(bool mine, const std::string &text, qint64 at = 1700000000) {
    return {{"is_me", mine ? json(1) : json(0)}, {"message", text}, {"updated_at", at}};
}

// The id is fixed at 7, the same one that make() opens and that the handler in SetUp() expects.
json ticket(int status, std::vector<json> messages) {
    return {{"id", 7}, {"subject", "Cannot connect"}, {"status", status}, {"message", messages}};
}

// Runs a conversation against one replaceable ticket: serve() sets what the panel answers next,
// make() builds the state under test and hooks its signals to the counters and the toast log, and
// the tests then load, poll or post.
class TicketDetailTest : public AccountTest {
protected:
    // The ticket the fake panel serves; a test changes it between polls.
    void serve(json data) {
        // The handler reads `served` under the same mutex, so a test can swap the ticket while
        // polls are being answered.
        std::lock_guard lock(mutex);
        served = std::move(data);
    }
    void SetUp() override {
        AccountTest::SetUp();
        // Installed for every test; one that needs an error or a slow answer registers its own for
        // the same path, which takes the place of this one.
        panel.onHandler("GET", kTicketFetch, [this](const fakepanel::Request &r) {
            EXPECT_EQ(r.param("id"), "7");
            std::lock_guard lock(mutex);
            return Answer::data(served);
        });
    }
    // A second call in the same test replaces the state and destroys the former one. The toasts
    // and counters are not reset, so they add up over both.
    TicketDetailState *make() {
        state = std::make_unique<TicketDetailState>(7);
        toasts.watch(state.get());
        // The state is also the context object of the connection, so the connection ends together
        // with it.
        QObject::connect(state.get(), &TicketDetailState::changed, state.get(), [this] { ++changes; });
        QObject::connect(state.get(), &TicketDetailState::leave, state.get(), [this] { ++left; });
        return state.get();
    }
    size_t fetches() const { return panel.count("GET", kTicketFetch); }

    std::mutex mutex;
    json served;
    std::unique_ptr<TicketDetailState> state;
    ToastLog toasts;
    int changes = 0;
    int left = 0;
};

TEST_F(TicketDetailTest, PollBringsAnswersAppliesTheStatusAndStopsAtClosed) {
    serve(ticket(0, {message(true, "hello")}));
    make();
    // Loading is also what starts the poll, as the check of polling() after it shows; no test step
    // starts it separately.
    runTask(state->load());
    ASSERT_EQ(state->messages().size(), 1u);
    EXPECT_TRUE(state->messages()[0].isMe);
    EXPECT_TRUE(state->polling());
    EXPECT_TRUE(state->canClose());

    // Staff answers: the poll takes the new message by itself.
    serve(ticket(0, {message(true, "hello"), message(false, "try again")}));
    // Nothing is called on the state here: as time runs on, the poll fetches the ticket and finds
    // two messages where it had one.
    clock.runUntil([&] { return state->messages().size() == 2; });
    EXPECT_FALSE(state->messages()[1].isMe);

    // Staff closes it without writing: the status still applies, and the poll ends.
    serve(ticket(1, {message(true, "hello"), message(false, "try again")}));
    // The message count is still 2, so only the status differs from the previous answer. A poll
    // that skipped answers without new messages would never see the ticket close.
    clock.runUntil([&] { return state->closed(); });
    EXPECT_FALSE(state->polling());
    EXPECT_FALSE(state->canClose());
    EXPECT_EQ(state->messages().size(), 2u);
    EXPECT_TRUE(toasts.items.empty());
}

TEST_F(TicketDetailTest, PollWithTheSameNumberOfMessagesKeepsTheShownTexts) {
    serve(ticket(0, {message(false, "first")}));
    make();
    runTask(state->load());
    serve(ticket(0, {message(false, "edited")}));
    // Waits for two more requests and not one, because a request counted by the panel says nothing
    // yet about its answer having been applied; the second gives the first time to take effect.
    const size_t before = fetches();
    clock.runUntil([&] { return fetches() >= before + 2; });
    // One message is shown and one is served, so the list is left as it is even though the panel's
    // text is now "edited".
    EXPECT_EQ(state->messages()[0].message, QStringLiteral("first"));
    EXPECT_TRUE(state->polling());
}

TEST_F(TicketDetailTest, ClosedTicketStartsNoPollAndOffersNoClose) {
    serve(ticket(1, {message(true, "done")}));
    make();
    runTask(state->load());
    EXPECT_TRUE(state->closed());
    EXPECT_FALSE(state->polling());
    EXPECT_FALSE(state->canClose());
}

TEST_F(TicketDetailTest, FirstLoadFailureOrNoTicketEndsLoadingWithoutATicket) {
    // Takes the place of the handler from SetUp(), so that the very first load fails. Loading must
    // still end, or the page would show its waiting state forever.
    panel.on("GET", kTicketFetch, Answer::json({{"message", "ticket missing"}}, 500));
    make();
    runTask(state->load());
    EXPECT_FALSE(state->loading());
    EXPECT_FALSE(state->ticket().has_value());
    EXPECT_FALSE(state->canClose());
    EXPECT_FALSE(state->polling());
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("ticket missing")));

    // A successful answer can still hold no ticket: an empty array where an object is expected
    // must leave the ticket unset as well.
    panel.on("GET", kTicketFetch, Answer::data(json::array()));
    make();
    runTask(state->load());
    EXPECT_FALSE(state->loading());
    EXPECT_FALSE(state->ticket().has_value());
}

TEST_F(TicketDetailTest, ReplySendsTrimmedTextClearsAndReloadsOrKeepsTheTextOnFailure) {
    serve(ticket(0, {message(true, "hello")}));
    make();
    runTask(state->load());
    int cleared = 0;
    QObject::connect(state.get(), &TicketDetailState::replyCleared, state.get(), [&] { ++cleared; });

    // Only white space, which trims to nothing, so no request may go out.
    state->setReplyText(QStringLiteral("  \n "));
    runTask(state->send());
    EXPECT_EQ(posts("user/ticket/reply"), 0u);

    panel.on("POST", "/api/v1/user/ticket/reply", Answer::data(true));
    // Served before sending, because a successful reply loads the conversation again. The second
    // message is then there as soon as send() ends, without waiting for a poll.
    serve(ticket(0, {message(true, "hello"), message(true, "more details")}));
    state->setReplyText(QStringLiteral("  more details "));
    runTask(state->send());
    EXPECT_EQ(bodyOf("user/ticket/reply"), (json{{"id", 7}, {"message", "more details"}}));
    // The signal tells the input field to empty itself, and it must come once for a reply that
    // went through.
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(state->replyText().isEmpty());
    EXPECT_EQ(state->messages().size(), 2u);
    EXPECT_FALSE(state->sending());

    // The error carries no message of its own, so the general text is shown. What was typed stays
    // in place for another attempt, and `cleared` stays at 1.
    panel.on("POST", "/api/v1/user/ticket/reply", Answer::json(json::object(), 500));
    state->setReplyText(QStringLiteral("again"));
    runTask(state->send());
    EXPECT_TRUE(toasts.has(ToastKind::error, tr("ticket.send_failed")));
    EXPECT_EQ(state->replyText(), QStringLiteral("again"));
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(state->sending());
}

TEST_F(TicketDetailTest, CloseEndsThePollAndLeavesOrReportsTheFailure) {
    serve(ticket(0, {message(true, "hello")}));
    make();
    runTask(state->load());

    // A failed close must leave everything running: the poll goes on and the page is not told to
    // leave.
    panel.on("POST", "/api/v1/user/ticket/close", Answer::json({{"message", "busy"}}, 500));
    runTask(state->closeTicket());
    EXPECT_TRUE(toasts.has(ToastKind::error, QStringLiteral("busy")));
    EXPECT_FALSE(state->closing());
    EXPECT_TRUE(state->polling());
    EXPECT_EQ(left, 0);

    panel.on("POST", "/api/v1/user/ticket/close", Answer::data(true));
    runTask(state->closeTicket());
    // Index 1 is the second close request; the failed attempt above was index 0.
    EXPECT_EQ(bodyOf("user/ticket/close", 1), (json{{"id", 7}}));
    EXPECT_TRUE(toasts.has(ToastKind::success, tr("ticket.status_closed")));
    EXPECT_FALSE(state->polling());
    // The signal that makes the page leave is raised for the successful close alone, so the count
    // goes from 0 to 1.
    EXPECT_EQ(left, 1);
}

TEST_F(TicketDetailTest, PageGoneWhileRequestsRunChangesNothing) {
    serve(ticket(0, {message(true, "hello")}));
    make();
    runTask(state->load());
    // The delay keeps the requests under way while the state is destroyed below; an immediate
    // answer could finish before that.
    panel.onHandler("GET", kTicketFetch, [this](const fakepanel::Request &) {
        std::lock_guard lock(mutex);
        return Answer::data(served).after(100ms);
    });
    panel.on("POST", "/api/v1/user/ticket/reply", Answer::data(true).after(100ms));
    // Differs from the loaded ticket in both status and messages, so the late answer brings
    // something that could be applied.
    serve(ticket(1, {message(true, "hello"), message(false, "answer")}));
    state->setReplyText(QStringLiteral("bye"));
    // A QCoro task starts running when it is called, so both have begun their work before the
    // state goes away.
    QCoro::Task<void> polling = state->poll();
    QCoro::Task<void> sending = state->send();
    // Destroys the state with both tasks suspended. When they resume they must notice this and
    // touch none of its members; running them to the end below is what would bring such an access
    // to light.
    state.reset();
    runTask(std::move(polling));
    runTask(std::move(sending));
    EXPECT_TRUE(toasts.items.empty());
}

TEST_F(TicketDetailTest, PageShowsTheConversationRepliesAndLeavesWhenClosed) {
    serve(ticket(0, {message(true, "<b>hello</b>"), message(false, "answer")}));
    panel.on("POST", "/api/v1/user/ticket/reply", Answer::data(true));
    panel.on("POST", "/api/v1/user/ticket/close", Answer::data(true));
    auto *page = push(new TicketDetailPage(7));
    // The page removes itself after closing the ticket, so its end is watched through a guarded
    // pointer; `page` must not be used after that.
    QPointer<TicketDetailPage> alive(page);
    EXPECT_TRUE(page->showsLoading());
    clock.runUntil([&] { return !page->state()->loading(); });
    EXPECT_EQ(page->titleText(), QStringLiteral("Cannot connect"));
    // Texts are shown as they are, never as markup.
    EXPECT_EQ(page->bubbleTexts(), (QStringList{QStringLiteral("<b>hello</b>"), QStringLiteral("answer")}));
    EXPECT_TRUE(page->showsInputBar());
    EXPECT_FALSE(page->showsClosedNote());
    EXPECT_FALSE(page->closeButton()->isHidden());

    // The panel's ticket gains the reply before the button is clicked, since the page loads the
    // conversation again after sending.
    serve(ticket(0, {message(true, "<b>hello</b>"), message(false, "answer"), message(true, "thanks")}));
    page->replyField()->lineEdit()->setText(QStringLiteral("thanks"));
    page->sendButton()->click();
    // Three bubbles alone could also come from a poll, so the wait includes the end of the sending
    // before the input field is checked.
    clock.runUntil([&] { return page->bubbleTexts().size() == 3 && !page->state()->sending(); });
    EXPECT_TRUE(page->replyField()->text().isEmpty());

    page->closeButton()->click();
    clock.runUntil([&] { return alive.isNull(); });
    EXPECT_TRUE(shown->wasShown(ToastKind::success, tr("ticket.status_closed")));
    // A depth of 1 is the home page alone: the ticket page was popped, not just hidden.
    EXPECT_EQ(nav->depth(), 1);
}

TEST_F(TicketDetailTest, PageOfAClosedOrUnloadedTicket) {
    serve(ticket(1, {message(false, "solved")}));
    // Built without the navigator, because these checks concern only what the page shows and
    // nothing here leaves it.
    TicketDetailPage closed(7);
    clock.runUntil([&] { return !closed.state()->loading(); });
    EXPECT_TRUE(closed.showsClosedNote());
    EXPECT_FALSE(closed.showsInputBar());
    EXPECT_TRUE(closed.closeButton()->isHidden());

    panel.on("GET", kTicketFetch, Answer::json({{"message", "gone"}}, 404));
    TicketDetailPage failed(7);
    clock.runUntil([&] { return !failed.state()->loading(); });
    // With no ticket there is no subject either, so the title falls back to the general one.
    EXPECT_EQ(failed.titleText(), tr("ticket.title"));
    EXPECT_TRUE(failed.showsNoMessages());
    EXPECT_TRUE(failed.closeButton()->isHidden());
    // A ticket that failed to load does not count as closed, so the input bar stays, although
    // there is nothing to close and that button is hidden.
    EXPECT_TRUE(failed.showsInputBar());
}

} // namespace
