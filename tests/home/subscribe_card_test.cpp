// The subscription cards: what they show of a subscription (usage colour, status,
// expiry, the reset and renew buttons, days left), the buy sheet's preselection, and the
// "already purchased" refresh and the icons of each face, against the fake panel.

#include "scripted_engine.h"

#include "components/icons.h"
#include "screens/dash/home/home_build_subscribe.h"
#include "screens/dash/home/home_look.h"
#include "screens/dash/home/home_page.h"
#include "services/offline_cache.h"
#include "support/render_support.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <limits>
#include <set>

namespace {

constexpr qint64 kNow = 1'750'000'000;

SubscribeData subscription(json overrides = json::object()) {
    json data = {{"plan_id", 1},
                 {"transfer_enable", 1000},
                 {"u", 0},
                 {"d", 0},
                 {"expired_at", kNow + 40 * 86400},
                 {"plan", {{"id", 1}, {"name", "Pro"}, {"renew", 1}, {"reset_price", 1}}}};
    data.update(overrides);
    return SubscribeData::fromJson(data);
}

} // namespace

TEST(SubscribeFacts, UsageColourAndTheResetButtonFollowTheUsage) {
    struct Case {
        qint64 used;
        SubscribeTone tone;
        bool reset;
        const char *percent;
    } cases[] = {
        {700, SubscribeTone::primary, false, "70%"}, {701, SubscribeTone::orange, false, "70%"},
        {900, SubscribeTone::orange, false, "90%"},  {949, SubscribeTone::error, false, "95%"},
        {950, SubscribeTone::error, true, "95%"},    {5000, SubscribeTone::error, true, "100%"},
    };
    for (const Case &c : cases) {
        const SubscribeFacts f = subscribeFacts(subscription({{"u", c.used}}), kNow);
        EXPECT_EQ(f.usageTone, c.tone) << c.used;
        EXPECT_EQ(f.showReset, c.reset) << c.used;
        EXPECT_EQ(f.percentText, QString::fromLatin1(c.percent)) << c.used;
    }
    // No allowance: no usage, the primary colour; no reset price: no reset button.
    const SubscribeFacts none = subscribeFacts(subscription({{"transfer_enable", 0}, {"u", 10}}), kNow);
    EXPECT_EQ(none.usage, 0.0);
    EXPECT_EQ(none.usageTone, SubscribeTone::primary);
    EXPECT_FALSE(subscribeFacts(subscription({{"u", 1000}, {"plan", {{"name", "Pro"}, {"reset_price", 0}}}}), kNow).showReset);
}

TEST(SubscribeFacts, ExpiryStatusRenewalAndDaysLeft) {
    struct Case {
        json expiredAt;
        int renew;
        PlanStatus status;
        bool showRenew;
        std::optional<qint64> days;
        SubscribeTone daysTone;
        bool warning;
    } cases[] = {
        {kNow + 23 * 3600 + 59 * 60, 1, PlanStatus::active, true, 0, SubscribeTone::error, true},
        {kNow + 24 * 3600, 1, PlanStatus::active, false, 1, SubscribeTone::error, true},
        {kNow + 10 * 3600, 0, PlanStatus::active, false, 0, SubscribeTone::error, true},
        {kNow + 8 * 86400, 1, PlanStatus::active, false, 8, SubscribeTone::orange, false},
        {kNow + 31 * 86400, 1, PlanStatus::active, false, 31, SubscribeTone::primary, false},
        {kNow - 60, 1, PlanStatus::expired, false, std::nullopt, SubscribeTone::primary, true},
        // No expiry, and expiries that are no date: a traffic pack, never 1970 or a crash.
        {nullptr, 1, PlanStatus::trafficPack, false, std::nullopt, SubscribeTone::primary, false},
        {std::numeric_limits<qint64>::max(), 1, PlanStatus::trafficPack, false, std::nullopt, SubscribeTone::primary, false},
        {std::numeric_limits<qint64>::min(), 1, PlanStatus::trafficPack, false, std::nullopt, SubscribeTone::primary, false},
    };
    for (const Case &c : cases) {
        const std::string what = c.expiredAt.dump();
        const SubscribeFacts f =
            subscribeFacts(subscription({{"expired_at", c.expiredAt}, {"plan", {{"name", "Pro"}, {"renew", c.renew}}}}), kNow);
        EXPECT_EQ(f.status, c.status) << what;
        EXPECT_EQ(f.showRenew, c.showRenew) << what;
        EXPECT_EQ(f.daysLeft, c.days) << what;
        if (c.days) {
            EXPECT_EQ(f.daysTone, c.daysTone) << what;
        }
        EXPECT_EQ(f.expiryWarning, c.warning) << what;
        if (c.status == PlanStatus::trafficPack) {
            EXPECT_EQ(f.expiryText, tr("home.unlimited")) << what;
        } else {
            EXPECT_FALSE(f.expiryText.contains(QStringLiteral("1970"))) << what;
        }
    }
    // A record whose expiry was set out of range directly reads as none as well.
    SubscribeData sub = subscription();
    sub.expiredAt = std::numeric_limits<qint64>::max();
    EXPECT_EQ(subscribeFacts(sub, kNow).status, PlanStatus::trafficPack);

    // The tablet's date has no time; the reset day follows.
    const SubscribeFacts f = subscribeFacts(subscription({{"reset_day", 12}}), kNow);
    EXPECT_EQ(f.expiryDateText.count(QLatin1Char(':')), 0);
    EXPECT_EQ(f.resetText, tr("traffic.reset_in_days", {"12"}));
    EXPECT_EQ(subscribeFacts(subscription({{"plan", nullptr}}), kNow).planName, tr("home.unknown_plan"));
}

TEST(SubscribeFacts, TheBuySheetGetsTheCheapestPeriodOrTheResetPrice) {
    auto renew = [](json plan) { return renewOffer(subscription({{"plan", plan}})); };
    auto offer = renew({{"month_price", 3000}, {"quarter_price", 3000}});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->periodKey, "month_price");
    EXPECT_EQ(offer->priceFen, 3000);
    EXPECT_FALSE(offer->resetPrice);
    offer = renew({{"onetime_price", 5000}});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->periodKey, "onetime_price");
    EXPECT_FALSE(renew({{"month_price", 0}}));

    const auto reset = resetOffer(subscription({{"plan", {{"reset_price", 1200}}}}));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->periodKey, "reset_price");
    EXPECT_EQ(reset->priceFen, 1200);
    EXPECT_TRUE(reset->resetPrice);
    EXPECT_FALSE(resetOffer(subscription({{"plan", {{"reset_price", 0}}}})));
}

class SubscribeCardTest : public ScriptedHomeTest {};

TEST_F(SubscribeCardTest, TheCardFollowsTheFetchAndAPurchaseRefreshRunsOnce) {
    setSubscription({{"plan_id", nullptr}, {"plan", nullptr}});
    HomePage page(connection(), [] {});
    page.resize(420, 800);
    page.show();
    HomePageState *home = page.state();
    auto *card = page.findChild<SubscribeCard *>();
    ASSERT_NE(card, nullptr);
    runUntil([&] { QApplication::processEvents(); return card->face() == "no_plan"; });

    // Two quick taps: one refresh; the button is disabled while it runs.
    const size_t before = panel.count("GET", "/api/v1/user/getSubscribe");
    setSubscription();
    card->purchasedButton()->click();
    EXPECT_TRUE(home->purchaseRefreshing());
    card->purchasedButton()->click();
    runUntil([&] { return !home->purchaseRefreshing(); });
    EXPECT_EQ(panel.count("GET", "/api/v1/user/getSubscribe"), before + 1);
    runUntil([&] { QApplication::processEvents(); return card->face() == "plan"; });
    EXPECT_TRUE(card->purchasedButton()->isEnabled());
    drainChain(home);

    // A failed fetch with nothing shown (and no snapshot): the error face with its retry.
    runTask(OfflineCache::clear());
    panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "panel down"}}, 500));
    // (A page of its own connection: the first page's session is still open.)
    ConnectionController own(homeEngine());
    HomePage failing(own, [] {});
    failing.show();
    auto *failed = failing.findChild<SubscribeCard *>();
    runUntil([&] { QApplication::processEvents(); return failed->face() == "error"; });
    drainChain(failing.state());
}

// While the "already purchased" refresh runs its button is disabled, fainter, without its
// text and with a spinner in its place, on the phone card and the tablet cards alike.
TEST_F(SubscribeCardTest, ThePurchaseRefreshShowsItsSpinnerInPlaceOfTheText) {
    setSubscription({{"plan_id", nullptr}, {"plan", nullptr}});
    for (const QSize window : {QSize(420, 800), QSize(1000, 700)}) {
        ConnectionController own(homeEngine());
        HomePage page(own, [] {});
        page.resize(window);
        page.show();
        HomePageState *home = page.state();
        auto *phone = page.findChild<SubscribeCard *>();
        auto *tablet = page.findChild<TabletSubscribeCards *>();
        const bool onTablet = window.width() > window.height();
        auto face = [&] { return onTablet ? tablet->face() : phone->face(); };
        auto purchased = [&] { return onTablet ? tablet->purchasedButton() : phone->purchasedButton(); };
        auto spinner = [&] { return onTablet ? tablet->purchasedSpinner() : phone->purchasedSpinner(); };
        runUntil([&] { QApplication::processEvents(); return face() == "no_plan"; });
        const QString text = purchased()->text();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(spinner()->isVisible());

        // The panel takes its time: the spinner shows meanwhile.
        const json noPlan = {{"plan_id", nullptr},         {"plan", nullptr}, {"token", "sub-token"},
                             {"uuid", "0b8c7e1a-1111-2222-3333-444455556666"},
                             {"subscribe_url", panel.url() + "/sub?token=abc"}, {"transfer_enable", 0}, {"u", 0}, {"d", 0}};
        auto answer = std::make_shared<fakepanel::Gate>();
        panel.on("GET", "/api/v1/user/getSubscribe", Answer::data(noPlan).until(answer));
        QTest::mouseClick(purchased(), Qt::LeftButton);
        runUntil([&] { QApplication::processEvents(); return spinner()->isVisible(); });
        EXPECT_FALSE(purchased()->isEnabled());
        EXPECT_TRUE(purchased()->text().isEmpty());
        answer->open();
        runUntil([&] { QApplication::processEvents(); return !home->purchaseRefreshing() && !spinner()->isVisible(); });
        EXPECT_EQ(purchased()->text(), text);
        EXPECT_TRUE(purchased()->isEnabled());
        drainChain(home);
        setSubscription({{"plan_id", nullptr}, {"plan", nullptr}});
    }
}

// Each face shows its icons: the rocket on the no-plan faces, the warning sign on the
// phone's error row, data usage and the clock on the phone's plan rows, the premium
// badge and the clock on the tablet's plan cards.
TEST_F(SubscribeCardTest, EachFaceShowsItsIcons) {
    using icons::Icon;
    auto shownIcons = [](QWidget *cards) {
        // The icon widgets carry no meta-object of their own: findChildren<HomeIcon *> would
        // hand back every widget, so each child is asked what it is.
        std::set<Icon> shown;
        for (QWidget *w : cards->findChildren<QWidget *>()) {
            if (!w->isVisible()) continue;
            if (auto *i = dynamic_cast<HomeIcon *>(w)) shown.insert(i->icon());
            else if (auto *t = dynamic_cast<HomeIconTile *>(w)) shown.insert(t->icon());
        }
        return shown;
    };
    struct Case {
        const char *face;
        QSize window;
        std::set<Icon> icons;
    } cases[] = {
        {"plan", QSize(420, 800), {Icon::dataUsage, Icon::clock}},
        {"plan", QSize(1000, 700), {Icon::premium, Icon::clock}},
        {"no_plan", QSize(420, 800), {Icon::rocket}},
        {"no_plan", QSize(1000, 700), {Icon::rocket}},
        {"error", QSize(420, 800), {Icon::warning}},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.face) + (c.window.width() > c.window.height() ? " tablet" : " phone");
        const QString face = QString::fromLatin1(c.face);
        if (face == "no_plan") setSubscription({{"plan_id", nullptr}, {"plan", nullptr}});
        else setSubscription();
        if (face == "error") {
            runTask(OfflineCache::clear());
            panel.on("GET", "/api/v1/user/getSubscribe", Answer::json({{"message", "panel down"}}, 500));
        }
        // A connection of its own each time: every page fetches the subscription afresh.
        ConnectionController own(homeEngine());
        HomePage page(own, [] {});
        page.resize(c.window);
        page.show();
        const bool tablet = c.window.width() > c.window.height();
        QWidget *cards = tablet ? static_cast<QWidget *>(page.findChild<TabletSubscribeCards *>()) : page.findChild<SubscribeCard *>();
        auto faceNow = [&] {
            return tablet ? static_cast<TabletSubscribeCards *>(cards)->face() : static_cast<SubscribeCard *>(cards)->face();
        };
        runUntil([&] { QApplication::processEvents(); return faceNow() == face; });
        const std::set<Icon> shown = shownIcons(cards);
        for (const Icon icon : c.icons) EXPECT_TRUE(shown.count(icon)) << what << " lacks " << icons::resourcePath(icon).toStdString();
        // The faces' former stand-ins are gone.
        EXPECT_FALSE(shown.count(Icon::shield)) << what;
        EXPECT_FALSE(shown.count(Icon::info)) << what;
        drainChain(page.state());
    }
}
