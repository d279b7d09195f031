// The home screen's arrangements: which one a window gets with which scale, and a
// window resized at run time switches between them at once.

#include "scripted_engine.h"

#include "screens/dash/home/home_build_subscribe.h"
#include "screens/dash/home/home_hero.h"
#include "screens/dash/home/home_look.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/home/home_state.h"
#include "screens/dash/home/notice_carousel_state.h"
#include "support/animation_clock.h"

#include <QApplication>

TEST(HomeArrangement, TheWindowDecidesTheArrangementAndTheScale) {
    using A = HomeLook::Arrangement;
    struct Case {
        QSize window;
        A arrangement;
        double scale;
    } cases[] = {
        {{390, 844}, A::portrait, 1.0},         {{1000, 700}, A::landscapeTablet, 1.15}, {{800, 500}, A::landscapePhone, 1.15},
        {{430, 440}, A::portrait, 1.075},       {{1000, 600}, A::landscapeTablet, 1.15}, {{600, 600}, A::portrait, 1.15},
        {{1000, 599}, A::landscapePhone, 1.15},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HomeLook::arrangementFor(c.window), c.arrangement) << c.window.width() << "x" << c.window.height();
        EXPECT_DOUBLE_EQ(HomeLook::scaleFor(c.window), c.scale) << c.window.width() << "x" << c.window.height();
    }
}

class HomeLayoutsTest : public ScriptedHomeTest {};

TEST_F(HomeLayoutsTest, ResizingTheWindowSwitchesBetweenThePhoneCardAndTheTabletCards) {
    HomePage page(connection(), [] {});
    page.resize(390, 844);
    page.show();
    auto *phone = page.findChild<SubscribeCard *>();
    ASSERT_TRUE(phone);
    EXPECT_EQ(page.findChild<TabletSubscribeCards *>(), nullptr) << "built when the tablet layout is first used";
    runUntil([&] { QApplication::processEvents(); return phone->face() == "plan"; });
    EXPECT_TRUE(phone->isVisible());

    page.resize(1000, 700);
    auto *tablet = page.findChild<TabletSubscribeCards *>();
    ASSERT_TRUE(tablet);
    EXPECT_EQ(tablet->face(), "plan") << "up to date before its first frame";
    QApplication::processEvents();
    EXPECT_FALSE(phone->isVisible());
    EXPECT_TRUE(tablet->isVisible());
    EXPECT_EQ(tablet->face(), "plan");
    // The content stays within 900 and is centred.
    const QRect cards(tablet->mapTo(&page, QPoint(0, 0)), tablet->size());
    EXPECT_LE(cards.right(), 1000 - (1000 - 900) / 2);

    page.resize(800, 500);
    QApplication::processEvents();
    EXPECT_TRUE(phone->isVisible());
    EXPECT_FALSE(tablet->isVisible());
    drainChain(page.state());
}

// The top of the landscape layouts: the header, then the banner and the notices when
// they show, 10 apart, and 10 above what follows; what is hidden leaves no gap.
TEST_F(HomeLayoutsTest, AHiddenBannerOrCarouselLeavesNoGap) {
    HomePage page(connection(), [] {});
    page.show();
    auto gapBelow = [&](const char *upper, const char *lower) {
        QApplication::processEvents();
        auto *a = page.findChild<QWidget *>(QString::fromLatin1(upper));
        auto *b = page.findChild<QWidget *>(QString::fromLatin1(lower));
        return b->mapTo(&page, QPoint(0, 0)).y() - (a->mapTo(&page, QPoint(0, 0)).y() + a->height());
    };
    for (const QSize window : {QSize(1000, 700), QSize(800, 500)}) {
        page.resize(window);
        runUntil([&] { QApplication::processEvents(); return !page.state()->connection().loading(); });
        EXPECT_EQ(gapBelow("homeHeader", "heroPanel"), 10) << window.width() << "x" << window.height();
    }
    // With notices, the carousel stands between them, 10 from each.
    panel.on("GET", "/api/v1/user/notice/fetch",
             Answer::data(json::array({{{"id", 1}, {"title", "Maintenance"}, {"show", 1}, {"updated_at", 1700000001}}})));
    runTask(page.state()->notices()->fetch());
    for (const QSize window : {QSize(1000, 700), QSize(800, 500)}) {
        page.resize(window);
        waitUntil([&] { return !page.viewRefreshPending(); });
        EXPECT_EQ(gapBelow("homeHeader", "noticeCarousel"), 10) << window.width() << "x" << window.height();
        EXPECT_EQ(gapBelow("noticeCarousel", "heroPanel"), 10) << window.width() << "x" << window.height();
    }
    drainChain(page.state());
}

// The headline cross-fades from the old text to the new over 240 ms; the first text and
// a change made off screen show at once.
TEST(HomeHero, TheHeadlineCrossFadesToANewText) {
    SteppedAnimationClock clock;
    const HomeLook look = HomeLook::of(AppTheme::current(), QSize(390, 844));
    HeroText hero;
    hero.resize(360, 60);
    hero.show();
    hero.set(QStringLiteral("Not connected"), Qt::black, look);
    EXPECT_FALSE(hero.fading());
    hero.set(QStringLiteral("Connected"), HomeLook::green(), look);
    EXPECT_EQ(hero.text(), QStringLiteral("Connected"));
    EXPECT_EQ(hero.fadingText(), QStringLiteral("Not connected"));
    EXPECT_EQ(hero.fadeProgress(), 0.0);
    clock.advance(HeroText::kFadeMs / 2);
    EXPECT_NEAR(hero.fadeProgress(), 0.5, 0.01);
    clock.advance(HeroText::kFadeMs / 2 - 1);
    EXPECT_TRUE(hero.fading());
    clock.advance(1);
    EXPECT_FALSE(hero.fading());
    EXPECT_EQ(hero.fadeProgress(), 1.0);
    EXPECT_TRUE(hero.fadingText().isEmpty());
    // The colour alone changes without a fade; so does a text while hidden.
    hero.set(QStringLiteral("Connected"), Qt::darkGreen, look);
    EXPECT_FALSE(hero.fading());
    hero.hide();
    hero.set(QStringLiteral("Not connected"), Qt::black, look);
    EXPECT_FALSE(hero.fading());
}
