/*
 * Shows the plans on sale as a list of cards under a title and a two-way filter, and opens the buy
 * sheet for the period picked on a card. The page keeps no choice of its own: a tap on the filter
 * goes to the state, whose changed() signal leads back through refresh() to the tabs and the
 * cards. The cards are built for one set of plans, one brightness and one language, and are
 * replaced together when one of these differs. The browser is held by reference, so it must
 * outlive the page.
 */
#include "screens/dash/purchase/purchase_page.h"

#include "screens/dash/purchase/buy_sheet.h"
#include "screens/dash/purchase/purchase_state.h"

#include "app_theme.h"
#include "components/list_page.h"
#include "components/plan_card.h"
#include "components/pull_refresh.h"
#include "components/text_fit.h"
#include "platform/async.h"
#include "platform/localization.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

namespace {

// Room under the list for the dashboard's floating tab bar.
constexpr int kTabBarSpace = 100;

} // namespace

// A rounded pill of two halves; a highlight in the primary colour slides under the
// chosen half in 220 ms.
class PurchasePage::FilterTabs : public QWidget {
public:
    // A press or key is only reported through `onChoose`; the highlight moves when the owner
    // answers with setSelected().
    FilterTabs(std::function<void(int)> onChoose, QWidget *parent = nullptr)
        : QWidget(parent), m_onChoose(std::move(onChoose)), m_anim(new QVariantAnimation(this)) {
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        m_anim->setDuration(220);
        m_anim->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_position = v.toDouble();
            update();
        });
    }
    void setSelected(int index) {
        // refresh() calls this on each change of the state, and without the early return a slide
        // under way would start over.
        if (index == m_selected) return;
        m_selected = index;
        m_anim->stop();
        // A hidden widget has no slide to show, so the highlight goes straight to its place and is
        // right when the tabs appear.
        if (!isVisible()) {
            m_position = index;
            update();
            return;
        }
        // Starts where the highlight is now, not at the old half: turned back at 0.4, it runs from
        // 0.4 without a jump.
        m_anim->setStartValue(m_position);
        m_anim->setEndValue(double(index));
        m_anim->start();
    }
    void setLabels(QString first, QString second) {
        m_labels[0] = std::move(first);
        m_labels[1] = std::move(second);
        update();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        // At a width of 200, x = 99 chooses the first half and x = 100 the second.
        const int index = event->position().x() < width() / 2.0 ? 0 : 1;
        if (m_onChoose) m_onChoose(index);
    }
    // The arrow keys choose the other half.
    void keyPressEvent(QKeyEvent *event) override {
        const int key = event->key();
        const int index = key == Qt::Key_Left || key == Qt::Key_Home ? 0 : key == Qt::Key_Right || key == Qt::Key_End ? 1 : -1;
        // The base class ignores other keys, so they go on to the parent widget.
        if (index < 0) return QWidget::keyPressEvent(event);
        if (m_onChoose) m_onChoose(index);
    }
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(t.faintFill());
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        const double half = pill.width() / 2;
        // Three pixels stay free on each side. In a widget 201 wide the pill is 200 and a half
        // 100: the highlight is 94 wide and moves from x = 3.5 to x = 103.5.
        const QRectF highlight(pill.left() + 3 + m_position * half, pill.top() + 3, half - 6, pill.height() - 6);
        p.setBrush(t.primary);
        p.drawRoundedRect(highlight, highlight.height() / 2, highlight.height() / 2);
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        text_fit::beginPaint(this);
        const QFontMetricsF fm(f);
        for (int i = 0; i < 2; ++i) {
            // The text colours follow the chosen index and switch at once, while the highlight is
            // still sliding.
            p.setPen(i == m_selected ? t.onPrimary : t.onSurfaceMuted);
            const QRectF box(pill.left() + i * half, pill.top(), half, pill.height());
            // Leaves 8 pixels on each side of the centred label before it is shortened.
            p.drawText(box, Qt::AlignCenter, text_fit::elided(this, fm, m_labels[i], box.width() - 16));
        }
    }

private:
    std::function<void(int)> m_onChoose;
    QVariantAnimation *m_anim;
    QString m_labels[2];
    int m_selected = 0;
    // Place of the highlight: 0 is the first half, 1 the second, and values between occur during a
    // slide.
    double m_position = 0.0;
};

PurchasePage::PurchasePage(platform::UrlOpener &browser, QWidget *parent) : PurchasePage(nullptr, browser, parent) {}

// Without a given state the page makes one as its child; a given state keeps its own parent.
PurchasePage::PurchasePage(PurchasePageState *state, platform::UrlOpener &browser, QWidget *parent)
    : QWidget(parent), m_state(state ? state : new PurchasePageState(this)), m_browser(browser) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_list = new ListPage(m_state, TR_KEY("purchase.no_plans"), this);
    m_list->setErrorHint(TR_KEY("purchase.pull_retry"));
    m_list->column()->setContentsMargins(16, 20, 16, kTabBarSpace);
    m_list->rows()->setSpacing(0);
    outer->addWidget(m_list);

    QVBoxLayout *header = m_list->header();
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(28);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    header->addWidget(m_title);
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("muted", true);
    header->addWidget(m_subtitle);
    header->addSpacing(10);
    m_filterTabs = new FilterTabs([this](int index) { m_state->setFilter(index); }, this);
    header->addWidget(m_filterTabs);
    header->addSpacing(6);

    // Connected before the plans are fetched, so the changes that the fetch reports reach
    // refresh().
    connect(m_state, &PurchasePageState::changed, this, &PurchasePage::refresh);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &PurchasePage::retranslate);
    // Both calls end in rebuildCards(); the second finds nothing changed and keeps the cards of
    // the first.
    retranslate();
    refresh();
    // Only a state made here is loaded here; one passed in is shown as it stands.
    if (!state) platform::spawn(m_state->fetchPlans(), QStringLiteral("plan list"));
}

QWidget *PurchasePage::filterTabs() const { return m_filterTabs; }

PullToRefresh *PurchasePage::pullList() const { return m_list->pullList(); }

bool PurchasePage::showsLoading() const { return m_list->showsLoading(); }

bool PurchasePage::showsError() const { return m_list->showsError(); }

void PurchasePage::openBuySheet(const PlanData &plan, const QString &periodKey, qint64 priceFen) {
    // showBuySheet() takes the price before the key, the other way round from this method. The
    // false makes it a sheet for the normal periods, not for the traffic reset.
    showBuySheet(this, plan, priceFen, periodKey, false, m_browser);
}

void PurchasePage::retranslate() {
    m_title->setText(translate(TR_KEY("purchase.title")));
    m_subtitle->setText(translate(TR_KEY("purchase.subtitle")));
    m_filterTabs->setLabels(translate(TR_KEY("purchase.recurring")), translate(TR_KEY("purchase.traffic_pack")));
    // The cards get their texts when they are built, so a new language needs new cards.
    rebuildCards();
}

void PurchasePage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A theme switch arrives as one of these events; the cards were given their theme when built
    // and cannot follow it by themselves.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        rebuildCards();
    }
}

void PurchasePage::refresh() {
    m_filterTabs->setVisible(m_state->hasBothTypes());
    m_filterTabs->setSelected(m_state->filter());
    rebuildCards();
}

void PurchasePage::rebuildCards() {
    const std::vector<PlanData> shown = m_state->shownPlans();
    const bool dark = AppTheme::current().dark;
    const QString locale = platform::Localization::instance().currentLocale();
    // Spares the cards when the state changed in something they do not show. The count is compared
    // too, so the remembered plans are trusted only while there is one card for each.
    if (shown == m_shown && dark == m_cardsDark && locale == m_cardsLocale && m_cards.size() == shown.size()) return;
    m_shown = shown;
    m_cardsDark = dark;
    m_cardsLocale = locale;
    for (PlanCard *card : m_cards) {
        // The layout lets go of the card at once, but the deletion waits for the event loop, so a
        // card whose own handler led here is not destroyed while it runs.
        m_list->rows()->removeWidget(card);
        card->deleteLater();
    }
    m_cards.clear();
    for (const PlanData &plan : shown) {
        // The card's callback passes the plan, a text not needed here, the period key and the
        // price, which go on to openBuySheet().
        auto *card = new PlanCard(plan, dark, AppTheme::current(),
                                  [this](const PlanData &p, const QString &, const QString &key, qint64 price) {
                                      openBuySheet(p, key, price);
                                  },
                                  this);
        m_list->rows()->addWidget(card);
        m_cards.push_back(card);
    }
}
