// The home screen's arrangements: which one a window gets with which scale, and a
// window resized at run time switches between them at once.

#include "scripted_engine.h"

#include "screens/dash/home/home_build_subscribe.h"
#include "screens/dash/home/home_look.h"
#include "screens/dash/home/home_page.h"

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
    ASSERT_TRUE(waitUntil([&] { QApplication::processEvents(); return phone->face() == "plan"; }, 10s));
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
