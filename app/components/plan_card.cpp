/*
 * Ranks a plan's prices and shows the plan as child widgets that are built once. The constructor
 * asks the static helpers for the offers and, when there is at least one, wraps the price text in
 * a button. A press comes back through buy(), which ranks the same stored plan again and hands the
 * result to the callback. Nothing rebuilds the children later, so another plan or theme needs a
 * new card.
 */
#include "components/plan_card.h"

#include "components/app_card.h"
#include "components/plan_content.h"
#include "components/pressable.h"
#include "platform/localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

QString formatPriceCny(qint64 fen) {
    // Whole fen in integers: exact for every amount, however large.
    const bool negative = fen < 0;
    // Subtracting in unsigned arithmetic is defined even for the smallest qint64, whose positive
    // counterpart does not fit in qint64; -250 gives 250.
    const quint64 magnitude = negative ? quint64(0) - quint64(fen) : quint64(fen);
    const QString sign = negative ? QStringLiteral("-") : QString();
    const quint64 yuan = magnitude / 100;
    const quint64 cents = magnitude % 100;
    if (cents == 0) return QStringLiteral("¥") + sign + QString::number(yuan);
    // Padding the cents to two digits makes 1005 fen "¥10.05" and not "¥10.5".
    return QStringLiteral("¥%1%2.%3").arg(sign).arg(yuan).arg(cents, 2, 10, QLatin1Char('0'));
}

// Goes through the period table by index, so the offers keep its order, which cheapest() needs to
// settle ties. A missing price is read as 0 and drops out.
std::vector<PeriodOffer> PlanCard::offeredPeriods(const PlanData &plan) {
    std::vector<PeriodOffer> offers;
    for (int i = 0; i < kSoldPeriodCount; ++i) {
        const PlanPeriod &period = planPeriods()[size_t(i)];
        const qint64 price = plan.price(period.key).value_or(0);
        if (price > 0) offers.push_back({period.key, period.labelKey, price});
    }
    return offers;
}

std::optional<PeriodOffer> PlanCard::cheapest(const PlanData &plan) {
    std::optional<PeriodOffer> best;
    // The strict comparison keeps the first of equal prices: of 1000, 800 and 800 the second entry
    // stays. The list is a temporary, so its entries can be moved from.
    for (PeriodOffer &offer : offeredPeriods(plan))
        if (!best || offer.priceFen < best->priceFen) best = std::move(offer);
    return best;
}

PlanCard::PlanCard(PlanData plan, bool isDark, AppTheme colorScheme, OnBuy onBuy, QWidget *parent)
    : QWidget(parent), m_plan(std::move(plan)), m_dark(isDark), m_scheme(std::move(colorScheme)), m_onBuy(std::move(onBuy)) {
    // Set before any colour is derived: the tint below and the copy given to RichContent both come
    // from this scheme.
    m_scheme.dark = m_dark;
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    // The card's padding inside the room AppCard keeps for its shadow, and 12 below.
    column->setContentsMargins(16 + AppCard::kShadowSpace / 2, 16 + AppCard::kShadowSpace / 3,
                               16 + AppCard::kShadowSpace / 2, 16 + AppCard::kShadowSpace + 12);
    column->setSpacing(12);

    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    auto *name = new QLabel(m_plan.name, this);
    name->setObjectName(QStringLiteral("planName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    QFont nameFont = name->font();
    nameFont.setPixelSize(17);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(m_scheme.onSurface)));
    header->addWidget(name, 1);
    auto *traffic = new QLabel(QString::number(m_plan.transferEnable) + QStringLiteral(" GB"), this);
    traffic->setObjectName(QStringLiteral("planTraffic"));
    traffic->setTextFormat(Qt::PlainText);
    const AppTheme::Tint chip = m_scheme.tint(m_scheme.primary);
    QFont chipFont = traffic->font();
    chipFont.setPixelSize(12);
    chipFont.setBold(true);
    traffic->setFont(chipFont);
    traffic->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:10px;padding:3px 10px;")
                               .arg(cssColor(chip.text), cssColor(chip.fill)));
    header->addWidget(traffic, 0, Qt::AlignTop);
    column->addLayout(header);

    if (!m_plan.content.trimmed().isEmpty()) {
        m_content = new RichContent(m_plan.content, m_scheme, m_dark, this);
        column->addWidget(m_content);
    }

    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    QColor line = m_scheme.outline;
    line.setAlphaF(m_dark ? 0.3f : 0.2f);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(cssColor(line)));
    column->addWidget(divider);

    const std::vector<PeriodOffer> offers = offeredPeriods(m_plan);
    m_footer = new QLabel(this);
    m_footer->setTextFormat(Qt::PlainText);
    // Without offers the card ends here and m_buy stays null.
    if (offers.empty()) {
        m_footer->setText(translate(TR_KEY("purchase.free")));
        m_footer->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(m_scheme.onSurfaceMuted)));
        column->addWidget(m_footer);
        return;
    }
    // cheapest() filters the same plan the same way, so it has a value whenever offers is not
    // empty.
    const PeriodOffer best = *cheapest(m_plan);
    m_footer->setText(offers.size() == 1 ? formatPriceCny(best.priceFen)
                                         : translate(TR_KEY("purchase.from_price"), {formatPriceCny(best.priceFen)}));
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setMinimumHeight(44);
    QFont buttonFont = m_footer->font();
    buttonFont.setPixelSize(15);
    buttonFont.setBold(true);
    m_footer->setFont(buttonFont);
    m_footer->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:%3px;")
                                .arg(cssColor(m_scheme.onPrimary), cssColor(m_scheme.primary))
                                .arg(m_scheme.buttonRadius));
    // The lambda's bare this stays valid because the button is a child of the card and goes with
    // it.
    m_buy = new Pressable(m_footer, [this] { buy(); }, true, this);
    m_buy->setObjectName(QStringLiteral("planBuy"));
    column->addWidget(m_buy);
}

QString PlanCard::footerText() const { return m_footer->text(); }

void PlanCard::buy() {
    // Worked out again from the unchanged plan, so the callback gets the price that the footer
    // shows.
    const auto best = cheapest(m_plan);
    if (!best || !m_onBuy) return;
    m_onBuy(m_plan, translate(best->labelKey), best->key, best->priceFen);
}

// The 12 taken off here matches the 12 added to the layout's bottom margin; changing one alone
// shifts the content against the painted card.
void PlanCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The card itself ends 12 above the widget's bottom edge.
    AppCard::paintCard(p, rect().adjusted(0, 0, 0, -12), m_scheme);
}
