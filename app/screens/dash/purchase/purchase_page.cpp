#include "screens/dash/purchase/purchase_page.h"

#include "screens/dash/purchase/buy_sheet.h"
#include "screens/dash/purchase/purchase_state.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/plan_card.h"
#include "components/pull_refresh.h"
#include "platform/async.h"
#include "platform/localization.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

namespace {

// Room under the list for the dashboard's floating tab bar.
constexpr int kTabBarSpace = 100;

// The error mark: a ring with an exclamation mark.
class ErrorIcon : public QWidget {
public:
    explicit ErrorIcon(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override {
        const QColor c = AppTheme::current().error;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4, 4, 40, 40));
        p.drawLine(QPointF(24, 14), QPointF(24, 27));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(24, 34), 2.2, 2.2);
    }
};

} // namespace

// A rounded pill of two halves; a highlight in the primary colour slides under the
// chosen half in 220 ms.
class PurchasePage::FilterTabs : public QWidget {
public:
    FilterTabs(std::function<void(int)> onChoose, QWidget *parent = nullptr)
        : QWidget(parent), m_onChoose(std::move(onChoose)), m_anim(new QVariantAnimation(this)) {
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        m_anim->setDuration(220);
        m_anim->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_position = v.toDouble();
            update();
        });
    }
    void setSelected(int index) {
        if (index == m_selected) return;
        m_selected = index;
        m_anim->stop();
        if (!isVisible()) {
            m_position = index;
            update();
            return;
        }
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
        const int index = event->position().x() < width() / 2.0 ? 0 : 1;
        if (m_onChoose) m_onChoose(index);
    }
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor track = t.outline;
        track.setAlphaF(t.dark ? 0.2f : 0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        const double half = pill.width() / 2;
        const QRectF highlight(pill.left() + 3 + m_position * half, pill.top() + 3, half - 6, pill.height() - 6);
        p.setBrush(t.primary);
        p.drawRoundedRect(highlight, highlight.height() / 2, highlight.height() / 2);
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        for (int i = 0; i < 2; ++i) {
            p.setPen(i == m_selected ? QColor(Qt::white) : t.onSurfaceMuted);
            p.drawText(QRectF(pill.left() + i * half, pill.top(), half, pill.height()), Qt::AlignCenter, m_labels[i]);
        }
    }

private:
    std::function<void(int)> m_onChoose;
    QVariantAnimation *m_anim;
    QString m_labels[2];
    int m_selected = 0;
    double m_position = 0.0;
};

PurchasePage::PurchasePage(QWidget *parent) : QWidget(parent), m_state(new PurchasePageState(this)) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    m_views = new QStackedLayout(this);

    // The loading view: a spinner and nothing else.
    auto *loading = new QWidget(this);
    auto *loadingBox = new QVBoxLayout(loading);
    loadingBox->addWidget(new ActivitySpinner(AppTheme::current().primary, 32, loading), 0, Qt::AlignCenter);
    m_views->addWidget(loading);

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 20, 16, kTabBarSpace);
    column->setSpacing(0);

    // The error view: inside the pull control, so pulling it retries.
    m_errorView = new QWidget(content);
    auto *errorBox = new QVBoxLayout(m_errorView);
    errorBox->setContentsMargins(24, 120, 24, 0);
    errorBox->setSpacing(12);
    errorBox->addWidget(new ErrorIcon(m_errorView), 0, Qt::AlignHCenter);
    m_errorText = new QLabel(m_errorView);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    errorBox->addWidget(m_errorText);
    m_errorHint = new QLabel(m_errorView);
    m_errorHint->setTextFormat(Qt::PlainText);
    m_errorHint->setAlignment(Qt::AlignCenter);
    m_errorHint->setProperty("muted", true);
    errorBox->addWidget(m_errorHint);
    column->addWidget(m_errorView);

    m_listView = new QWidget(content);
    auto *list = new QVBoxLayout(m_listView);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    m_title = new QLabel(m_listView);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(28);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    list->addWidget(m_title);
    m_subtitle = new QLabel(m_listView);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("muted", true);
    list->addWidget(m_subtitle);
    list->addSpacing(10);
    m_filterTabs = new FilterTabs([this](int index) { m_state->setFilter(index); }, m_listView);
    list->addWidget(m_filterTabs);
    list->addSpacing(6);
    m_noPlans = new QLabel(m_listView);
    m_noPlans->setTextFormat(Qt::PlainText);
    m_noPlans->setAlignment(Qt::AlignCenter);
    m_noPlans->setProperty("muted", true);
    m_noPlans->setContentsMargins(0, 80, 0, 0);
    list->addWidget(m_noPlans);
    m_cardColumn = new QVBoxLayout();
    m_cardColumn->setSpacing(0);
    list->addLayout(m_cardColumn);
    column->addWidget(m_listView);
    column->addStretch(1);

    m_pull = new PullToRefresh(content, [this] { return m_state->fetchPlans(); }, this);
    m_views->addWidget(m_pull);

    connect(m_state, &PurchasePageState::changed, this, &PurchasePage::refresh);
    connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, &PurchasePage::retranslate);
    retranslate();
    refresh();
    platform::spawn(m_state->fetchPlans(), QStringLiteral("plan list"));
}

QWidget *PurchasePage::filterTabs() const { return m_filterTabs; }

bool PurchasePage::showsLoading() const { return m_views->currentIndex() == 0; }

bool PurchasePage::showsError() const { return m_views->currentIndex() == 1 && !m_errorView->isHidden(); }

void PurchasePage::openBuySheet(const PlanData &plan, const QString &periodKey, qint64 priceFen) {
    showBuySheet(this, plan, priceFen, periodKey);
}

void PurchasePage::retranslate() {
    m_title->setText(translate(TR_KEY("purchase.title")));
    m_subtitle->setText(translate(TR_KEY("purchase.subtitle")));
    m_errorHint->setText(translate(TR_KEY("purchase.pull_retry")));
    m_noPlans->setText(translate(TR_KEY("purchase.no_plans")));
    m_filterTabs->setLabels(translate(TR_KEY("purchase.recurring")), translate(TR_KEY("purchase.traffic_pack")));
    rebuildCards();
}

void PurchasePage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_errorText->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppTheme::current().error)));
        rebuildCards();
    }
}

void PurchasePage::refresh() {
    m_views->setCurrentIndex(m_state->loading() ? 0 : 1);
    const bool error = m_state->errorText().has_value();
    m_errorView->setVisible(error);
    m_listView->setVisible(!error);
    m_errorText->setText(m_state->errorText().value_or(QString()));
    m_errorText->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(AppTheme::current().error)));
    m_filterTabs->setVisible(m_state->hasBothTypes());
    m_filterTabs->setSelected(m_state->filter());
    m_noPlans->setVisible(m_state->plans().empty());
    rebuildCards();
}

void PurchasePage::rebuildCards() {
    const std::vector<PlanData> shown = m_state->shownPlans();
    const bool dark = AppTheme::current().dark;
    const QString locale = platform::Localization::instance().currentLocale();
    if (shown == m_shown && dark == m_cardsDark && locale == m_cardsLocale && m_cards.size() == shown.size()) return;
    m_shown = shown;
    m_cardsDark = dark;
    m_cardsLocale = locale;
    for (PlanCard *card : m_cards) {
        m_cardColumn->removeWidget(card);
        card->deleteLater();
    }
    m_cards.clear();
    for (const PlanData &plan : shown) {
        auto *card = new PlanCard(plan, dark, AppTheme::current(),
                                  [this](const PlanData &p, const QString &, const QString &key, qint64 price) {
                                      openBuySheet(p, key, price);
                                  },
                                  m_listView);
        m_cardColumn->addWidget(card);
        m_cards.push_back(card);
    }
}
