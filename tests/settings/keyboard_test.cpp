// The settings tab and a page it opens from the keyboard alone: Tab shows a ring around
// whatever has the focus (rows, cards, the switch, the mode picker, buttons) in both
// themes, Enter and Space act on it, arrows move the mode picker, and Escape goes back
// one page.
#include "settings_fixture.h"
#include "support/render_support.h"

#include "components/app_switch.h"
#include "components/focus_ring.h"
#include "components/mode_picker.h"
#include "components/pressable.h"
#include "components/settings_tiles.h"
#include "platform/navigation.h"
#include "screens/dash/settings/language_page.h"
#include "screens/dash/settings/settings_page.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

class KeyboardTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        useConfig({{"backend_type", "XiaoV2Board"}, {"show_debug_log", "true"}});
        setUserInfo({{"email", "ann@example.com"}, {"balance", 12345}, {"auto_renewal", 0}});
        registerAllPages();
        focus_ring::install();
        window = std::make_unique<QWidget>();
        window->resize(400, 647);
        nav = new platform::Navigator(window.get());
        nav->resize(window->size());
        running = false;
        settings = new SettingsPage(connection(), browser);
        nav->setHome(settings);
        window->show();
        window->activateWindow();
        waitUntil([&] { return window->isActiveWindow(); });
        waitUntil([&] { return !settings->state()->userLoading(); });
    }
    void TearDown() override {
        window.reset();
        render::resetTheme();
        SettingsTest::TearDown();
    }

    static QWidget *focused() { return QApplication::focusWidget(); }
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *to = focused() ? focused() : QApplication::activeWindow();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, Qt::Key(key), modifiers);
    }
    // Tab until the focus is on a widget that `wanted` accepts; false after a round.
    static bool tabTo(const std::function<bool(QWidget *)> &wanted) {
        for (int i = 0; i < 80; ++i) {
            press(Qt::Key_Tab);
            if (focused() && wanted(focused())) return true;
        }
        return false;
    }
    // The ring stands around `w`, drawn in the theme's focus colour on its left edge.
    void expectRingAround(QWidget *w, const char *what) {
        // The ring follows the widget once its view has scrolled and laid out, which a
        // loaded machine can take longer than a frame to do.
        const auto widgetRect = [&] { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
        waitUntil([&] {
            QWidget *r = focus_ring::ring();
            return focus_ring::target() == w && r && r->geometry().contains(widgetRect().adjusted(4, 4, -4, -4));
        });
        EXPECT_EQ(focus_ring::target(), w) << what;
        QWidget *ring = focus_ring::ring();
        ASSERT_NE(ring, nullptr) << what;
        ASSERT_TRUE(ring->isVisible()) << what;
        const QRect around = widgetRect();
        const QImage image = window->grab().toImage();
        // The ring's stroke lies 2 to 4 pixels outside the widget's (or its card's) edge:
        // the most distinct pixel there is the ring's colour.
        const QRect ringBand(ring->geometry().left(), around.center().y() - 2, 3, 5);
        const QColor focus = AppTheme::current().focusRing;
        bool found = false;
        for (int x = ringBand.left(); x <= ringBand.right() && !found; ++x)
            for (int y = ringBand.top(); y <= ringBand.bottom() && !found; ++y)
                found = render::contrastRatio(image.pixelColor(x, y), focus) < 1.15;
        EXPECT_TRUE(found) << what << ": no ring on the left edge";
        EXPECT_TRUE(ring->geometry().contains(around.adjusted(4, 4, -4, -4))) << what;
    }

    std::unique_ptr<QWidget> window;
    platform::Navigator *nav = nullptr;
    SettingsPage *settings = nullptr;
};

TEST_F(KeyboardTest, TabShowsARingOnEveryKindOfElementInBothThemes) {
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_TRUE(tabTo([&](QWidget *w) { return w == settings->modePicker(); }));
        expectRingAround(settings->modePicker(), "mode picker");
        ASSERT_TRUE(tabTo([](QWidget *w) { return qobject_cast<AppSwitch *>(w) != nullptr; }));
        expectRingAround(focused(), "switch");
        ASSERT_TRUE(tabTo([](QWidget *w) { return qobject_cast<Pressable *>(w) && w->parentWidget() &&
                                                  qobject_cast<SettingsActionTile *>(w->parentWidget()); }));
        expectRingAround(focused(), "row");
        EXPECT_TRUE(render::saveGrab(*window, env.path() + QStringLiteral("/screens"), QStringLiteral("settings_focus"), dark));
        // A mouse press puts the ring away; the next key brings it back.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(2, 2));
        SteppedClock::settle();
        EXPECT_EQ(focus_ring::target(), nullptr);
        press(Qt::Key_Tab);
        SteppedClock::settle();
        EXPECT_NE(focus_ring::target(), nullptr);
    }
}

TEST_F(KeyboardTest, KeysActOnTheFocusedElementAndEscapeGoesBack) {
    // The arrows move the routing mode; the picker answers as to a tap.
    std::vector<int> tapped;
    settings->modePicker()->setOnTap([&](int index) { tapped.push_back(index); });
    const int at = settings->modePicker()->selectedIndex();
    const int last = int(settings->modePicker()->segments().size()) - 1;
    std::vector<int> expected;
    if (at < last) expected.push_back(at + 1);
    if (at > 0) expected.push_back(at - 1);
    ASSERT_TRUE(settings->modePicker()->tapsEnabled());
    ASSERT_TRUE(tabTo([&](QWidget *w) { return w == settings->modePicker(); }));
    press(Qt::Key_Right);
    press(Qt::Key_Left);
    EXPECT_EQ(tapped, expected);

    // Space on the switch asks the panel, as a click does.
    ASSERT_TRUE(tabTo([&](QWidget *w) { return w == settings->renewalSwitch(); }));
    press(Qt::Key_Space);
    waitUntil([&] { return panel.count("POST", "/api/v1/user/update") == 1; });

    // A page pushed over the tab: Enter on a card chooses it and closes the page.
    auto *languages = new LanguagePage;
    nav->push(languages);
    ASSERT_TRUE(tabTo([&](QWidget *w) { return w == languages->rows()[3]; }));
    expectRingAround(languages->rows()[3], "language card");
    press(Qt::Key_Return);
    waitUntil([&] { return nav->depth() == 1; });
    EXPECT_NE(platform::Localization::instance().currentLocale(), QStringLiteral("en"));
    platform::Localization::instance().setLocale(QStringLiteral("en"));

    // Escape goes back one page, wherever the focus is on it; on the tab it does nothing.
    nav->push(new LanguagePage);
    press(Qt::Key_Escape);
    waitUntil([&] { return nav->depth() == 1; });
    press(Qt::Key_Escape);
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(nav->top(), settings);

    // The back arrow: the ring goes round all of it, and Enter goes back.
    auto *again = new LanguagePage;
    nav->push(again);
    auto *back = again->findChild<QPushButton *>(QStringLiteral("pageBack"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(tabTo([&](QWidget *w) { return w == back; }));
    expectRingAround(back, "back button");
    const QRect ring = focus_ring::ring()->geometry();
    EXPECT_TRUE(ring.contains(QRect(back->mapTo(window.get(), QPoint(0, 0)), back->size())));
    // The arrow alone, named for screen readers; the round ring stands clear of it.
    EXPECT_TRUE(back->text().isEmpty());
    EXPECT_EQ(back->accessibleName(), tr("shell.back"));
    EXPECT_LE(back->iconSize().width() + 8, back->width());
    press(Qt::Key_Enter);
    waitUntil([&] { return nav->depth() == 1; });
}

} // namespace
