#pragma once
// The card of one plan in the shop: name, traffic, the plan's rich content and one
// button with the cheapest offered period; and formatPriceCny, the price text of the
// card, the buy sheet and the deposit sheet.

#include "app_theme.h"
#include "models/plan.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class Pressable;
class RichContent;

// Fen as "¥" and yuan: whole yuan without decimals ("¥10"), otherwise exactly two
// decimals ("¥10.50"); a minus stands after the "¥" ("¥-2.50").
QString formatPriceCny(qint64 fen);

class PlanCard : public QWidget {
    Q_OBJECT
public:
    // Called by the buy button with the plan, the period's label (translated), its price
    // key and its price in fen.
    using OnBuy = std::function<void(const PlanData &, const QString &label, const QString &key, qint64 priceFen)>;

    PlanCard(PlanData plan, bool isDark, AppTheme colorScheme, OnBuy onBuy, QWidget *parent = nullptr);

    // The sold periods with a price above 0, in display order.
    static std::vector<PeriodOffer> offeredPeriods(const PlanData &plan);
    // The cheapest of them; among equal prices the earlier period. None when nothing is
    // offered.
    static std::optional<PeriodOffer> cheapest(const PlanData &plan);

    const PlanData &plan() const { return m_plan; }
    // The buy button, or null for a plan that offers nothing (it shows the free text).
    Pressable *buyButton() const { return m_buy; }
    // The text on the buy button, or the free text.
    QString footerText() const;
    // The plan's content, or null when it is blank.
    RichContent *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buy();

    PlanData m_plan;
    bool m_dark;
    AppTheme m_scheme;
    OnBuy m_onBuy;
    Pressable *m_buy = nullptr;
    QLabel *m_footer = nullptr;
    RichContent *m_content = nullptr;
};
