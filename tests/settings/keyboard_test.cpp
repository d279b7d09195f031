// The settings tab and a page it opens from the keyboard alone: Tab shows a ring around
// whatever has the focus (rows, cards, the switch, the mode picker, buttons) in both
// themes, Enter and Space act on it, arrows move the mode picker, and Escape goes back
// one page. The focus stays where a keyboard user sees it: on a neighbour when the
// focused control goes, clear of the floating tab bar, never on a frame of its own, and
// its ring under a toast laid over it.
#include "user_lists_fixture.h"
#include "support/animation_clock.h"
#include "support/render_support.h"

#include "components/app_card.h"
#include "components/app_switch.h"
#include "components/bottom_sheet.h"
#include "components/focus_keeper.h"
#include "components/focus_ring.h"
#include "components/mode_picker.h"
#include "components/pressable.h"
#include "components/settings_tiles.h"
#include "components/toast_widget.h"
#include "platform/async.h"
#include "platform/navigation.h"
#include "screens/dash/dashboard.h"
#include "screens/dash/settings/language_page.h"
#include "screens/dash/settings/proxy/chain_proxy_page.h"
#include "screens/dash/settings/proxy/routing_rules_page.h"
#include "screens/dash/settings/settings_page.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <map>

namespace {

class KeyboardTest : public UserListsTest {
protected:
    void SetUp() override {
        UserListsTest::SetUp();
        useConfig({{"backend_type", "XiaoV2Board"}, {"show_debug_log", "true"}});
        setUserInfo({{"email", "ann@example.com"}, {"balance", 12345}, {"auto_renewal", 0}});
        registerAllPages();
        focus_ring::install();
        focus_keeper::install();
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
        platform::Sheet::closeAll();
        window.reset();
        render::resetTheme();
        UserListsTest::TearDown();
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

    // The rectangle of `w` in the window, and that of the ring around what has the focus.
    QRect inWindow(const QWidget *w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
    QRect ringedRect() const {
        QWidget *f = focused();
        return f ? inWindow(focus_ring::ringedWidget(f)).adjusted(-4, -4, 4, 4) : QRect();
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

TEST_F(KeyboardTest, WhenTheBannersApplyGoesTheFocusStaysOnThePage) {
    running = true;
    RoutingRule rule;
    rule.type = QStringLiteral("domain");
    rule.value = QStringLiteral("example.org");
    rule.outbound = QStringLiteral("direct");
    rule.enabled = true;
    runTask(RoutingRuleStore::save({rule}));
    ChainProxy proxy;
    proxy.name = QStringLiteral("Office");
    proxy.type = QStringLiteral("socks");
    proxy.server = QStringLiteral("203.0.113.7");
    proxy.port = 1080;
    proxy.enabled = true;
    runTask(ChainProxyStore::save({proxy}));
    struct Case {
        const char *page;
        std::function<UserListPage *()> open;
        std::function<void(UserListPage *)> change;
    };
    const Case cases[] = {
        {"routing rules", [this] { return new RoutingRulesPage(connection()); },
         [](UserListPage *p) { static_cast<RoutingRulesPage *>(p)->state()->toggle(0, false); }},
        {"chained proxies", [this] { return new ChainProxyPage(connection()); },
         [](UserListPage *p) { static_cast<ChainProxyPage *>(p)->state()->toggle(0, false); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        UserListPage *page = c.open();
        nav->push(page);
        waitUntil([&] { return !page->loadingShown(); });
        c.change(page);
        waitUntil([&] { return page->bannerShown(); });
        ASSERT_TRUE(tabTo([&](QWidget *w) { return w == page->applyButton(); }));
        // The restart takes a while: the button gives way to a spinner, then the banner
        // goes with the rows drawn again.
        hold.emplace();
        press(Qt::Key_Return);
        waitUntil([&] { return !page->applyButton()->isVisible(); });
        hold->resolve();
        waitUntil([&] { return !page->bannerShown(); });

        // A control of the page near where the button was has the focus and the ring.
        waitUntil([&] { return focused() && page->isAncestorOf(focused()) && focus_ring::target(); });
        // So the keys reach the page: Escape goes back.
        press(Qt::Key_Escape);
        waitUntil([&] { return nav->depth() == 1; });
    }
}

TEST_F(KeyboardTest, AFocusedControlThatGoesLeavesTheFocusOnItsNearestNeighbour) {
    struct Case {
        const char *how;
        std::function<void(QWidget *)> remove;
    };
    const Case cases[] = {{"deleted with its row",
                           [](QWidget *w) {
                               // As a list built again lets its old rows go.
                               w->parentWidget()->deleteLater();
                               QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                           }},
                          {"hidden with its row", [](QWidget *w) { w->parentWidget()->hide(); }}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        std::vector<QPushButton *> buttons;
        for (const char *name : {"first", "second", "third", "fourth"}) {
            // Each in a row of its own, as a banner holds its button.
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            buttons.push_back(new QPushButton(QString::fromLatin1(name)));
            h->addWidget(buttons.back());
            column->addWidget(row);
        }
        column->addStretch(1);
        nav->push(page);
        ASSERT_TRUE(tabTo([&](QWidget *w) { return w == buttons[3]; }));
        // The last control goes: the one above it takes the focus, and keys reach the page.
        c.remove(buttons[3]);
        waitUntil([&] { return focused() == buttons[2] && focus_ring::target() == buttons[2]; });
        press(Qt::Key_Escape);
        waitUntil([&] { return nav->depth() == 1; });
    }
}

TEST_F(KeyboardTest, EveryTabStopOfTheDashboardShowsWholeAndClearOfTheTabBar) {
    auto *dash = new DashboardScreen(connection());
    nav->setHome(dash);
    settings = nullptr;
    QWidget *bar = dash->findChild<QWidget *>(QStringLiteral("tabBar"));
    ASSERT_NE(bar, nullptr);
    for (const int tab : {0, 2}) {
        SCOPED_TRACE(tab == 0 ? "home" : "settings");
        dash->onTabTapped(tab);
        QWidget *page = dash->page(tab);
        waitUntil([&] { return page->isVisible(); });
        int stops = 0;
        for (int i = 0; i < 40; ++i) {
            press(Qt::Key_Tab);
            QWidget *f = focused();
            if (!f || !page->isAncestorOf(f)) continue;
            ++stops;
            const QString name = QString::fromLatin1(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName();
            // Never the scrolling frame itself, whose ring would stand round the whole page.
            EXPECT_EQ(qobject_cast<QAbstractScrollArea *>(f), nullptr) << name.toStdString();
            // The ring in the window and above the bar, once the page has scrolled to it.
            const QRect clear = QRect(0, 0, window->width(), inWindow(bar).top() + 2);
            waitUntil([&] { return clear.contains(ringedRect()); });
        }
        EXPECT_GE(stops, 5);
    }
}

TEST_F(KeyboardTest, ASheetTakesNoTabStopOfItsOwn) {
    auto *sheet = new BottomSheetWrapper({new QPushButton(QStringLiteral("One")), new QPushButton(QStringLiteral("Two"))});
    platform::spawn(showAppBottomSheet(settings, sheet), QStringLiteral("sheet"));
    waitUntil([&] { return focused() && sheet->isAncestorOf(focused()); });
    QList<QWidget *> stops{focused()};
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Tab);
        if (!stops.contains(focused())) stops << focused();
    }
    ASSERT_EQ(stops.size(), 2);
    for (QWidget *w : stops) EXPECT_NE(qobject_cast<QPushButton *>(w), nullptr) << w->metaObject()->className();
}

TEST_F(KeyboardTest, TheRingStaysUnderAToastLaidOverIt) {
    // A toast at the window's top, slid in, then the focus moved onto a row under it.
    SteppedAnimationClock clock;
    auto *toast = new ToastWidget(window.get(), QStringLiteral("A message long enough to reach across the whole window"),
                                  ToastKind::info, 60s);
    clock.advance(1000);
    ASSERT_TRUE(toast->isVisible());
    const QRect toastRect = toast->geometry().adjusted(10, 10, -10, -10);
    ASSERT_TRUE(tabTo([&](QWidget *) { return ringedRect().intersects(toastRect); }));
    waitUntil([&] {
        QWidget *ring = focus_ring::ring();
        return ring && ring->isVisible() && ring->geometry().intersects(toastRect);
    });
    QWidget *ring = focus_ring::ring();
    const QObjectList &order = window->children();
    EXPECT_LT(order.indexOf(ring), order.indexOf(toast));
    // No pixel of the ring shows where the toast lies.
    const QImage image = window->grab().toImage();
    const QRect both = toastRect & ring->geometry();
    int ringPixels = 0;
    for (int y = both.top(); y <= both.bottom(); ++y)
        for (int x = both.left(); x <= both.right(); ++x)
            if (render::contrastRatio(image.pixelColor(x, y), AppTheme::current().focusRing) < 1.1) ++ringPixels;
    EXPECT_EQ(ringPixels, 0);
}

TEST_F(KeyboardTest, TheRingStandsOutFromEveryFillItSurroundsInBothThemes) {
    // A page of the kinds of control the ring goes round, on the page's background.
    auto *page = new QWidget;
    page->setProperty("page", true);
    page->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    std::vector<std::pair<const char *, QWidget *>> controls;
    for (const char *kind : {"filled", "danger", "outlined"}) {
        auto *button = new QPushButton(QString::fromLatin1(kind));
        button->setProperty("kind", kind);
        column->addWidget(button);
        controls.push_back({kind, button});
    }
    auto *on = new AppSwitch([] {});
    on->set(true, true);
    column->addWidget(on, 0, Qt::AlignLeft);
    controls.push_back({"switch", on});
    auto *card = new Pressable(new AppCard(new QLabel(QStringLiteral("A card"))), [] {});
    column->addWidget(card);
    controls.push_back({"card", card});
    column->addStretch(1);
    nav->push(page);
    SteppedAnimationClock clock;
    for (const bool dark : {false, true}) {
        render::applyTheme(dark);
        for (const auto &[what, control] : controls) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + what);
            ASSERT_TRUE(tabTo([&, control = control](QWidget *w) { return w == control; }));
            waitUntil([&, control = control] {
                return focus_ring::target() == control && focus_ring::ring()->geometry().intersects(inWindow(control));
            });
            QWidget *ring = focus_ring::ring();
            // The ring's stroke stands 2 to 4 pixels outside the control's edge (a card's
            // without its shadow).
            const QRect edge = ring->geometry().adjusted(5, 5, -5, -5);
            clock.advance(1000); // a switch's slide, a card's press
            // Measured as drawn, once the ring has followed what the control now shows.
            QColor fill, outside;
            double onFill = 1, onOutside = 1;
            QStringList band;
            const auto measure = [&] {
                const QImage image = window->grab().toImage();
                // The control's own fill, and the page just outside the ring.
                std::map<QRgb, int> counts;
                for (int y = edge.top() + 3; y < edge.bottom() - 3; ++y)
                    for (int x = edge.left() + 3; x < edge.right() - 3; ++x) ++counts[image.pixel(x, y)];
                fill = QColor(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first);
                outside = image.pixelColor(ring->geometry().left() - 2, edge.center().y());
                // The band between the control's edge and the ring's outer edge.
                onFill = onOutside = 1;
                band.clear();
                for (int y = edge.center().y() - 2; y <= edge.center().y() + 2; ++y)
                    for (int x = ring->geometry().left(); x < edge.left(); ++x) {
                        onFill = std::max(onFill, render::contrastRatio(image.pixelColor(x, y), fill));
                        onOutside = std::max(onOutside, render::contrastRatio(image.pixelColor(x, y), outside));
                        if (y == edge.center().y()) band << image.pixelColor(x, y).name();
                    }
                return onFill >= AppTheme::kMinLargeContrast && onOutside >= AppTheme::kMinLargeContrast;
            };
            waitUntil(measure);
            EXPECT_GE(onFill, AppTheme::kMinLargeContrast) << "against the fill " << fill.name().toStdString() << " band " << band.join(' ').toStdString();
            EXPECT_GE(onOutside, AppTheme::kMinLargeContrast) << "against the page " << outside.name().toStdString();
        }
    }
}

} // namespace
