#pragma once
// The shop tab of the dashboard: the panel's plans as cards, recurring plans and
// traffic packs apart when the panel sells both, a loading view, an error view with the
// pull-to-refresh hint, and the buy sheet opened from a card's button.

#include "models/plan.h"
#include "platform/url_opener.h"

#include <QWidget>

#include <vector>

class ListPage;
class PlanCard;
class PullToRefresh;
class PurchasePageState;
class QLabel;

class PurchasePage : public QWidget {
    Q_OBJECT
public:
    // Creates the state and starts the first load; the buy sheets' payment pages go to
    // `browser`.
    explicit PurchasePage(platform::UrlOpener &browser = platform::UrlOpener::desktop(), QWidget *parent = nullptr);
    // Shows a state that its owner made and loads (the dashboard loads the plans before
    // the tab is first opened).
    PurchasePage(PurchasePageState *state, platform::UrlOpener &browser, QWidget *parent = nullptr);

    PurchasePageState *state() const { return m_state; }
    PullToRefresh *pullList() const;
    // The filter control (shown only when both kinds of plan are sold).
    QWidget *filterTabs() const;
    const std::vector<PlanCard *> &cards() const { return m_cards; }
    bool showsLoading() const;
    bool showsError() const;

    // A card's buy button: the buy sheet with that period preselected.
    void openBuySheet(const PlanData &plan, const QString &periodKey, qint64 priceFen);

protected:
    void changeEvent(QEvent *event) override;

private:
    class FilterTabs;
    void refresh();
    void rebuildCards();
    void retranslate();

    PurchasePageState *m_state;
    platform::UrlOpener &m_browser;
    ListPage *m_list;
    QLabel *m_title;
    QLabel *m_subtitle;
    FilterTabs *m_filterTabs;
    std::vector<PlanCard *> m_cards;
    // What the cards were built from: the plans, the theme and the locale.
    std::vector<PlanData> m_shown;
    bool m_cardsDark = false;
    QString m_cardsLocale;
};
