// The notices of the home screen against the fake panel: which are shown, the carousel's
// page through a shorter list, its one turning timer and its pause, and the popups
// offered once.

#include "scripted_engine.h"

#include "screens/dash/home/notice_carousel_state.h"

#include "preference_keys.h"

namespace {

json notice(int id, json show = 1, json tags = nullptr) {
    json n = {{"id", id}, {"title", "Notice " + std::to_string(id)}, {"content", "<b>text</b>"}, {"show", show}, {"updated_at", 1700000000 + id}};
    if (!tags.is_null()) n["tags"] = tags;
    return n;
}

json notices(int count) {
    json list = json::array();
    for (int i = 1; i <= count; ++i) list.push_back(notice(i));
    return list;
}

} // namespace

class NoticesTest : public ScriptedHomeTest {
protected:
    void setNotices(const json &list) { panel.on("GET", "/api/v1/user/notice/fetch", Answer::data(list)); }
    // A carousel of its own, its notices fetched once.
    NoticeCarouselState &fetched(const json &list) {
        setNotices(list);
        runTask(carousel.fetch());
        return carousel;
    }
    NoticeCarouselState carousel;
};

TEST_F(NoticesTest, OnlyNoticesMarkedShownAreKeptInOrder) {
    fetched(json::array({notice(1, 1), notice(2, true), notice(3, 0), notice(4, false), notice(5, "1"), notice(6, nullptr)}));
    ASSERT_EQ(carousel.notices().size(), 2u);
    EXPECT_EQ(carousel.notices()[0].title, "Notice 1");
    EXPECT_EQ(carousel.notices()[1].title, "Notice 2");

    // An answer that is no list, or a failure, leaves them as they were.
    fetched(json::object());
    panel.on("GET", "/api/v1/user/notice/fetch", Answer::json({{"message", "down"}}, 500));
    runTask(carousel.fetch());
    EXPECT_EQ(carousel.notices().size(), 2u);
    EXPECT_TRUE(logged("[Home] fetch notices failed: "));

    // Offline: no request at all.
    const size_t asked = panel.count("GET", "/api/v1/user/notice/fetch");
    PanelSession::instance().setOffline(true);
    runTask(carousel.fetch());
    PanelSession::instance().setOffline(false);
    EXPECT_EQ(panel.count("GET", "/api/v1/user/notice/fetch"), asked);
}

TEST_F(NoticesTest, TheCarouselSurvivesARefreshFromFiveNoticesToOneWhileShowingTheFourth) {
    fetched(notices(5));
    EXPECT_TRUE(carousel.turning());
    carousel.showPage(3);
    ASSERT_EQ(carousel.index(), 3);
    fetched(notices(1));
    ASSERT_EQ(carousel.notices().size(), 1u);
    EXPECT_EQ(carousel.index(), 0);
    // One notice: no timer, and a page beyond the list is never shown.
    EXPECT_FALSE(carousel.turning());
    carousel.showPage(7);
    EXPECT_EQ(carousel.index(), 0);
    fetched(json::array());
    EXPECT_TRUE(carousel.notices().empty());
    EXPECT_EQ(carousel.index(), 0);
}

TEST_F(NoticesTest, OneTimerTurnsThePagesAndAPauseDropsAPendingResume) {
    const auto turn = platform::durations::noticeTurnInterval();
    const auto resume = platform::durations::noticeResumeDelay();
    fetched(notices(2));
    // Two notices: a turn, and back to the first after the second.
    ASSERT_TRUE(waitUntil([&] { return carousel.index() == 1; }, turn * 3));
    ASSERT_TRUE(waitUntil([&] { return carousel.index() == 0; }, turn * 3));

    // The pointer on the carousel: it stands still.
    carousel.pointerEntered();
    const int page = carousel.index();
    EXPECT_FALSE(waitUntil([&] { return carousel.index() != page; }, turn * 3));

    // Left and back on it quickly: the pending resume is dropped, so it stays paused.
    carousel.pointerLeft();
    EXPECT_TRUE(carousel.resumePending());
    carousel.pointerEntered();
    EXPECT_FALSE(carousel.resumePending());
    EXPECT_FALSE(waitUntil([&] { return !carousel.paused(); }, resume * 2));

    // Leaving twice schedules one resume; it turns again afterwards.
    carousel.pointerLeft();
    carousel.pointerLeft();
    ASSERT_TRUE(waitUntil([&] { return !carousel.paused(); }, resume * 3));
    EXPECT_TRUE(waitUntil([&] { return carousel.index() != page; }, turn * 3));

    // The tab's pause holds until its resume, which is at once; while held (another tab,
    // a hidden window, the pointer on it) no timer runs.
    carousel.pause();
    EXPECT_TRUE(carousel.paused());
    EXPECT_FALSE(carousel.turning());
    carousel.resume();
    EXPECT_FALSE(carousel.paused());
    EXPECT_TRUE(carousel.turning());
    carousel.pointerEntered();
    EXPECT_FALSE(carousel.turning());
}

TEST_F(NoticesTest, PopupsAreStoredAsSeenFirstAndShownOneAfterAnother) {
    std::vector<QString> opened;
    std::vector<QStringList> seenWhenOpened;
    std::vector<platform::Deferred<void>> closes;
    carousel.showNotice = [&](Notice n) -> QCoro::Task<void> {
        opened.push_back(n.title);
        seenWhenOpened.push_back(prefs::popupNoticesSeen.get());
        closes.emplace_back();
        auto close = closes.back();
        co_await close;
    };
    // Tags as a list, and as the text of one with blanks around the tag; a longer tag
    // that only begins with it is no popup, nor is text that is no JSON.
    const json list = json::array({notice(1, 1, json::array({"弹窗"})), notice(2, 1, " [\" 弹窗 \"]"),
                                    notice(3, 1, json::array({"弹窗公告"})), notice(4, 1, "[弹窗")});
    fetched(list);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 5s));
    EXPECT_TRUE(carousel.popupShowing());
    const QStringList both = {carousel.notices()[0].seenKey(), carousel.notices()[1].seenKey()};
    EXPECT_EQ(seenWhenOpened[0], both) << "both keys are stored before the first sheet opens";
    // The second opens once the first is closed; a fetch meanwhile starts nothing new.
    runTask(carousel.fetch());
    EXPECT_EQ(opened.size(), 1u);
    closes[0].resolve();
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 5s));
    closes[1].resolve();
    ASSERT_TRUE(waitUntil([&] { return !carousel.popupShowing(); }, 5s));
    EXPECT_EQ(opened, (std::vector<QString>{"Notice 1", "Notice 2"}));

    // Seen: not again. Edited by the panel: once more.
    fetched(list);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.size(), 2u);
    json edited = list;
    edited[0]["updated_at"] = 1800000000;
    fetched(edited);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 3; }, 5s));
    closes[2].resolve();
    ASSERT_TRUE(waitUntil([&] { return !carousel.popupShowing(); }, 5s));
}

TEST(NoticeSeenKeys, TheOldestKeyGoesWhenMoreThanThirtyAreKept) {
    QStringList seen;
    for (int i = 0; i < NoticeCarouselState::kSeenKeysKept; ++i) seen << QStringLiteral("%1:1").arg(i);
    const QStringList after = NoticeCarouselState::seenAfter(seen, {Notice::fromJson(notice(99))});
    ASSERT_EQ(after.size(), NoticeCarouselState::kSeenKeysKept);
    EXPECT_EQ(after.front(), "1:1");
    EXPECT_EQ(after.back(), Notice::fromJson(notice(99)).seenKey());
}
