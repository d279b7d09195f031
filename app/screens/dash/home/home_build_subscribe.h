#pragma once
// The subscription views of the home screen: one card for the phone layouts and a
// column of three cards (plan, expiry, usage ring) for the tablet layout. What they show
// is worked out once from the subscription (subscribeFacts); the widgets only draw it.
// Reset and renewal open the buy sheet, "buy now" calls the page's onBuy.

#include "screens/dash/home/home_look.h"

#include "models/plan.h"
#include "models/user_subscribe.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class HomePageState;
class QLabel;
class ActivitySpinner;
class QPushButton;

// The colour of a usage figure or a days-left number.
enum class SubscribeTone { primary, orange, error };

// The status pill of the plan card.
enum class PlanStatus { trafficPack, expired, active };

struct SubscribeFacts {
    QString planName;
    // "used / allowed".
    QString trafficText;
    double usage = 0;
    SubscribeTone usageTone = SubscribeTone::primary;
    QString percentText; // "42%"
    PlanStatus status = PlanStatus::trafficPack;
    // The expiry line: with the date and time (phone) or the date alone (tablet).
    QString expiryText;
    QString expiryDateText;
    // The traffic reset in days, as its line reads; empty without a reset day.
    QString resetText;
    bool showReset = false;
    bool showRenew = false;
    // Whole days left; none without an expiry or once it has passed.
    std::optional<qint64> daysLeft;
    SubscribeTone daysTone = SubscribeTone::primary;
    // Expired, or a week or less left.
    bool expiryWarning = false;
};

// What the cards show of `sub` at `nowSecs` (Unix seconds).
SubscribeFacts subscribeFacts(const SubscribeData &sub, qint64 nowSecs);

// The buy sheet's preselection of a button: the plan, the price and its period key.
struct BuyOffer {
    PlanData plan;
    qint64 priceFen = 0;
    QString periodKey;
    bool resetPrice = false;
};
// The traffic reset at the plan's reset price (none without a price above 0).
std::optional<BuyOffer> resetOffer(const SubscribeData &sub);
// The renewal at the cheapest sold period (none when no period has a price).
std::optional<BuyOffer> renewOffer(const SubscribeData &sub);

QColor subscribeToneColor(SubscribeTone tone, const AppTheme &scheme);

// Where the buttons of the cards lead: the purchase tab, and the buy sheet.
struct SubscribeActions {
    std::function<void()> buyNow;
    std::function<void(const BuyOffer &)> openBuySheet;
};

// The phone card: loading, the error with a retry, no plan, or the plan.
class SubscribeCard : public QWidget {
    Q_OBJECT
public:
    SubscribeCard(HomePageState *state, SubscribeActions actions, QWidget *parent = nullptr);
    void refresh(const HomeLook &look, qint64 nowSecs);

    // Which of its four faces shows: "loading", "error", "no_plan" or "plan" (tests).
    QString face() const;
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *renewButton() const { return m_renew; }
    QPushButton *purchasedButton() const { return m_purchased; }
    // The spinner that stands in the "already purchased" button while its refresh runs.
    QWidget *purchasedSpinner() const;

private:
    class Bar;
    HomePageState *m_state;
    SubscribeActions m_actions;
    QWidget *m_loadingFace, *m_errorFace, *m_noPlanFace, *m_planFace;
    QLabel *m_errorText, *m_noPlanTitle, *m_noPlanHint, *m_plan, *m_pill, *m_traffic, *m_percent, *m_expiry, *m_resetLine;
    HomeIcon *m_errorIcon, *m_usageIcon, *m_expiryIcon;
    HomeIconTile *m_noPlanTile;
    QPushButton *m_retry, *m_buyNow, *m_purchased, *m_reset, *m_renew;
    QPushButton *m_refresh;
    ActivitySpinner *m_refreshSpin;
    ActivitySpinner *m_purchasedSpin = nullptr;
    Bar *m_bar;
};

// The tablet column: plan, expiry and usage cards (1 : 1 : 2), or one card for loading,
// the error and no plan.
class TabletSubscribeCards : public QWidget {
    Q_OBJECT
public:
    TabletSubscribeCards(HomePageState *state, SubscribeActions actions, QWidget *parent = nullptr);
    void refresh(const HomeLook &look, qint64 nowSecs);
    QString face() const;
    QPushButton *purchasedButton() const { return m_purchased; }
    QWidget *purchasedSpinner() const;

private:
    class Ring;
    HomePageState *m_state;
    SubscribeActions m_actions;
    QWidget *m_loadingFace, *m_errorFace, *m_noPlanFace, *m_planFace;
    QPushButton *m_errorRetry, *m_buyNow, *m_purchased;
    ActivitySpinner *m_purchasedSpin = nullptr;
    QLabel *m_noPlanTitle, *m_noPlanHint;
    HomeIconTile *m_noPlanTile, *m_planTile, *m_expiryTile;
    QLabel *m_planLabel, *m_plan, *m_expiryLabel, *m_expiry, *m_reset, *m_days, *m_daysUnit, *m_usageLabel, *m_traffic;
    QPushButton *m_refresh;
    ActivitySpinner *m_refreshSpin;
    Ring *m_ring;
};
