// The notices of the home screen against the fake panel: which are shown, the carousel's
// page through a shorter list, its one turning timer and its pause, the popups offered
// once; the carousel's slides, dots and swipe, and the notice sheet.

#include "scripted_engine.h"

#include "components/bottom_sheet.h"
#include "components/pressable.h"
#include "components/scroll_shadow.h"
#include "screens/dash/home/home_build_notices.h"
#include "screens/dash/home/notice_carousel_state.h"
#include "support/animation_clock.h"

#include "platform/navigation.h"
#include "preference_keys.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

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
    // Two notices: a turn each interval, and back to the first after the second.
    clock.advance(turn - 1ms);
    EXPECT_EQ(carousel.index(), 0);
    clock.advance(1ms);
    EXPECT_EQ(carousel.index(), 1);
    clock.advance(turn);
    EXPECT_EQ(carousel.index(), 0);

    // The pointer on the carousel: it stands still.
    carousel.pointerEntered();
    clock.advance(turn * 3);
    EXPECT_EQ(carousel.index(), 0);

    // Left and back on it quickly: the pending resume is dropped, so it stays paused.
    carousel.pointerLeft();
    EXPECT_TRUE(carousel.resumePending());
    carousel.pointerEntered();
    EXPECT_FALSE(carousel.resumePending());
    clock.advance(resume * 2);
    EXPECT_TRUE(carousel.paused());

    // Leaving twice schedules one resume, its delay from the last; it turns a turn later.
    carousel.pointerLeft();
    clock.advance(resume / 2);
    carousel.pointerLeft();
    clock.advance(resume - 1ms);
    EXPECT_TRUE(carousel.paused());
    clock.advance(1ms);
    EXPECT_FALSE(carousel.paused());
    clock.advance(turn - 1ms);
    EXPECT_EQ(carousel.index(), 0);
    clock.advance(1ms);
    EXPECT_EQ(carousel.index(), 1);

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
    runUntil([&] { return opened.size() == 1; });
    EXPECT_TRUE(carousel.popupShowing());
    const QStringList both = {carousel.notices()[0].seenKey(), carousel.notices()[1].seenKey()};
    EXPECT_EQ(seenWhenOpened[0], both) << "both keys are stored before the first sheet opens";
    // The second opens once the first is closed; a fetch meanwhile starts nothing new.
    runTask(carousel.fetch());
    EXPECT_EQ(opened.size(), 1u);
    closes[0].resolve();
    runUntil([&] { return opened.size() == 2; });
    closes[1].resolve();
    runUntil([&] { return !carousel.popupShowing(); });
    EXPECT_EQ(opened, (std::vector<QString>{"Notice 1", "Notice 2"}));

    // Seen: not again. Edited by the panel: once more.
    fetched(list);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.size(), 2u);
    json edited = list;
    edited[0]["updated_at"] = 1800000000;
    fetched(edited);
    runUntil([&] { return opened.size() == 3; });
    closes[2].resolve();
    runUntil([&] { return !carousel.popupShowing(); });
}

TEST(NoticeSeenKeys, TheOldestKeyGoesWhenMoreThanThirtyAreKept) {
    QStringList seen;
    for (int i = 0; i < NoticeCarouselState::kSeenKeysKept; ++i) seen << QStringLiteral("%1:1").arg(i);
    const QStringList after = NoticeCarouselState::seenAfter(seen, {Notice::fromJson(notice(99))});
    ASSERT_EQ(after.size(), NoticeCarouselState::kSeenKeysKept);
    EXPECT_EQ(after.front(), "1:1");
    EXPECT_EQ(after.back(), Notice::fromJson(notice(99)).seenKey());
}

// The carousel on its own in a window, its notices fetched once and its animations on a
// stepped animation clock.
class NoticeCarouselViewTest : public NoticesTest {
protected:
    NoticeCarousel &shown(int count) {
        fetched(notices(count));
        carousel.pause();
        view = new NoticeCarousel(&carousel);
        auto *column = new QVBoxLayout(&window);
        column->addWidget(view);
        column->addStretch(1);
        window.resize(400, 200);
        window.show();
        view->refresh(HomeLook::of(AppTheme::current(), QSize(400, 800)));
        SteppedClock::settle();
        return *view;
    }
    void TearDown() override {
        platform::Sheet::closeAll();
        NoticesTest::TearDown();
    }
    // The middle of the carousel's cards, in the window.
    QPoint pageCentre() const { return view->mapTo(&window, QPoint(view->width() / 2, view->pages()[0]->height() / 2)); }

    QWidget window;
    NoticeCarousel *view = nullptr;
    SteppedAnimationClock animations;
};

TEST_F(NoticeCarouselViewTest, ATurnSlidesOver400msADotTapOver300msAndTheDotsFollowOver250ms) {
    NoticeCarousel &c = shown(3);
    EXPECT_EQ(c.dotWidths(), (std::vector<double>{16, 5, 5}));
    // The timer turns the page; the slide runs on the animation clock.
    carousel.resume();
    runUntil([&] { return carousel.index() == 1; });
    carousel.pause();
    EXPECT_EQ(c.offset(), 0.0);
    animations.advance(NoticeCarousel::kTurnMs / 2);
    EXPECT_NEAR(c.offset(), 0.5, 0.02) << "easing in and out, halfway at half the time";
    animations.advance(NoticeCarousel::kTurnMs / 2 - 1);
    EXPECT_TRUE(c.sliding());
    animations.advance(1);
    EXPECT_FALSE(c.sliding());
    EXPECT_EQ(c.offset(), 1.0);
    EXPECT_EQ(c.dotWidths(), (std::vector<double>{5, 16, 5}));

    // A click on the first dot: back over 300 ms; the long dot moves over 250 ms.
    const std::vector<double> w = c.dotWidths();
    const double left = (c.dots()->width() - (w[0] + w[1] + w[2] + 10)) / 2;
    QTest::mouseClick(c.dots(), Qt::LeftButton, {}, QPoint(int(left + 2), c.dots()->height() / 2));
    EXPECT_EQ(carousel.index(), 0);
    EXPECT_EQ(c.shownTitle(), "Notice 1");
    animations.advance(NoticeCarousel::kDotMs / 2);
    EXPECT_NEAR(c.dotWidths()[0], 10.5, 3.0);
    EXPECT_NEAR(c.dotWidths()[1], 10.5, 3.0);
    animations.advance(NoticeCarousel::kDotMs / 2);
    EXPECT_EQ(c.dotWidths(), (std::vector<double>{16, 5, 5}));
    EXPECT_TRUE(c.sliding());
    animations.advance(NoticeCarousel::kDotTapMs - NoticeCarousel::kDotMs - 1);
    EXPECT_TRUE(c.sliding());
    animations.advance(1);
    EXPECT_FALSE(c.sliding());
    EXPECT_EQ(c.offset(), 0.0);

    // After the last notice a turn runs back to the first.
    carousel.showPage(2);
    animations.advance(NoticeCarousel::kTurnMs);
    carousel.resume();
    runUntil([&] { return carousel.index() == 0; });
    carousel.pause();
    animations.advance(NoticeCarousel::kTurnMs);
    EXPECT_EQ(c.offset(), 0.0);
}

// The paint events of a widget while the count lives.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintCount() override { m_widget->removeEventFilter(this); }
    int frames = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++frames;
        return false;
    }

private:
    QWidget *m_widget;
};

TEST_F(NoticeCarouselViewTest, ATurnDrawsAFrameAtMostEvery33msHoweverOftenTheClockTicks) {
    NoticeCarousel &c = shown(4);
    PaintCount slide(c.pages()[0]->parentWidget()), dots(c.dots());
    carousel.resume();
    runUntil([&] { return carousel.index() == 1; });
    carousel.pause();
    // The clock ticks every millisecond; the slide and the dots keep their own pace.
    for (int ms = 0; ms < NoticeCarousel::kTurnMs; ++ms) animations.advance(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(c.sliding());
    EXPECT_EQ(c.offset(), 1.0);
    const int turnFrames = NoticeCarousel::kTurnMs / NoticeCarousel::kFrameMs;
    EXPECT_GE(slide.frames, turnFrames - 1);
    EXPECT_LE(slide.frames, turnFrames + 1);
    EXPECT_LE(dots.frames, NoticeCarousel::kDotMs / NoticeCarousel::kFrameMs + 2);
}

TEST_F(NoticeCarouselViewTest, ASwipeMovesAPageAShortDragSpringsBackAndOnlyAClickOpensTheNotice) {
    NoticeCarousel &c = shown(3);
    QWindow *w = window.windowHandle();
    const QPoint at = pageCentre();
    const int width = c.pages()[0]->width();
    // Pressed: the carousel stands still; dragged to the left past a fifth: the next page.
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    EXPECT_TRUE(carousel.paused());
    for (int dx = 10; dx <= width / 3; dx += 10) QTest::mouseMove(w, at - QPoint(dx, 0));
    EXPECT_GT(c.offset(), 0.2) << "the cards follow the pointer";
    QTest::mouseRelease(w, Qt::LeftButton, {}, at - QPoint(width / 3, 0));
    EXPECT_TRUE(carousel.resumePending()) << "let go: it turns again a moment later";
    EXPECT_EQ(carousel.index(), 1);
    animations.advance(NoticeCarousel::kSettleMs);
    EXPECT_EQ(c.offset(), 1.0);
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty()) << "a swipe is no tap";
    EXPECT_EQ(c.pages()[1]->pressValue(), 0.0);

    // A short drag to the right springs back to the same page.
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    for (int dx = 5; dx <= 30; dx += 5) QTest::mouseMove(w, at + QPoint(dx, 0));
    QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(30, 0));
    EXPECT_EQ(carousel.index(), 1);
    animations.advance(NoticeCarousel::kSettleMs);
    EXPECT_EQ(c.offset(), 1.0);
    EXPECT_TRUE(platform::Sheet::openSheets().isEmpty());

    // A swipe to the right from the second page: back to the first. The first page has
    // nothing before it: a swipe further right stays.
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    for (int dx = 10; dx <= width / 2; dx += 10) QTest::mouseMove(w, at + QPoint(dx, 0));
    QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(width / 2, 0));
    animations.advance(NoticeCarousel::kSettleMs);
    EXPECT_EQ(carousel.index(), 0);
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    for (int dx = 10; dx <= width / 2; dx += 10) QTest::mouseMove(w, at + QPoint(dx, 0));
    QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(width / 2, 0));
    animations.advance(NoticeCarousel::kSettleMs);
    EXPECT_EQ(carousel.index(), 0);
    EXPECT_EQ(c.offset(), 0.0);

    // A click opens the notice shown.
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    runUntil([] { return !platform::Sheet::openSheets().isEmpty(); });
    auto *sheet = qobject_cast<NoticeSheet *>(platform::Sheet::openSheets().back()->content());
    ASSERT_NE(sheet, nullptr);
}

TEST_F(NoticesTest, TheNoticeSheetIsAtMostSixTenthsOfTheWindowWithItsTitleFixed) {
    QWidget window;
    window.resize(400, 700);
    window.show();
    const QString longText = QStringLiteral("<p>%1</p>").arg(QStringLiteral("Line of the announcement. ").repeated(120));
    for (const auto &[content, tall] : {std::pair{longText, true}, std::pair{QStringLiteral("Short."), false}}) {
        json n = notice(1);
        n["content"] = content.toStdString();
        platform::spawn(showNoticeSheet(&window, Notice::fromJson(n)));
        runUntil([] { return !platform::Sheet::openSheets().isEmpty(); });
        auto *sheet = qobject_cast<NoticeSheet *>(platform::Sheet::openSheets().back()->content());
        ASSERT_NE(sheet, nullptr);
        SteppedClock::settle();
        EXPECT_LE(sheet->height(), int(700 * NoticeSheet::kMaxHeightFraction));
        QScrollBar *bar = sheet->scrollArea()->verticalScrollBar();
        if (tall) {
            EXPECT_EQ(sheet->height(), int(700 * NoticeSheet::kMaxHeightFraction));
            EXPECT_EQ(sheet->shadow()->topOpacity(), 0.0);
            EXPECT_EQ(sheet->shadow()->bottomOpacity(), 1.0);
            const int titleTop = sheet->title()->mapTo(sheet, QPoint(0, 0)).y();
            bar->setValue(bar->maximum());
            EXPECT_EQ(sheet->title()->mapTo(sheet, QPoint(0, 0)).y(), titleTop) << "the title stays while the text scrolls";
            EXPECT_EQ(sheet->shadow()->topOpacity(), 1.0);
            EXPECT_EQ(sheet->shadow()->bottomOpacity(), 0.0);
        } else {
            EXPECT_LT(sheet->height(), 300);
            EXPECT_EQ(bar->maximum(), 0);
            EXPECT_EQ(sheet->shadow()->bottomOpacity(), 0.0);
        }
        platform::Sheet::closeAll();
        SteppedClock::settle();
    }
}

// The notice sheet goes down by its drag handle, as every sheet does.
TEST_F(NoticesTest, TheNoticeSheetIsDraggedDownByItsHandleToClose) {
    QWidget window;
    window.resize(400, 700);
    window.show();
    auto closed = std::make_shared<bool>(false);
    platform::spawn([](QWidget *context, std::shared_ptr<bool> closed) -> QCoro::Task<void> {
        co_await showNoticeSheet(context, Notice::fromJson(notice(1)));
        *closed = true;
    }(&window, closed));
    waitUntil([] { return !platform::Sheet::openSheets().isEmpty(); });
    QWidget *content = platform::Sheet::openSheets().back()->content();
    auto *handle = content->findChild<SheetHandle *>();
    ASSERT_NE(handle, nullptr);
    const QPoint start = handle->mapToGlobal(handle->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    for (int dy = 20; dy < content->height(); dy += 20) QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(0, dy)), 100);
    EXPECT_GT(content->y(), window.height() - content->height());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start + QPoint(0, content->height())), 100);
    waitUntil([&] { return *closed; });
}
