/*
 * Turns a subscription record into ready texts, tones and flags, and shows them in two views: one
 * card for phones and a stack of cards for tablets. Both constructors build four faces once
 * (loading, error, no plan, plan); refresh shows the one that fits the state, fills it and stops
 * early when there is no plan to show. The views keep no copy of the subscription: refresh and the
 * buy buttons read it from HomePageState when they run, so a change becomes visible at the next
 * refresh. Buttons either spawn a coroutine of the state or call a function from SubscribeActions.
 * The helpers in between keep text legible on its background and skip style changes that would
 * change nothing.
 */
#include "screens/dash/home/home_build_subscribe.h"

#include "screens/dash/home/home_state.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/circular_progress_painter.h"
#include "components/elided_label.h"
#include "components/icons.h"
#include "components/plan_card.h"
#include "components/spinner_button.h"
#include "models/traffic_utils.h"

#include "platform/async.h"
#include "platform/localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

// ---------------------------------------------------------------- what the cards show

SubscribeFacts subscribeFacts(const SubscribeData &sub, qint64 nowSecs) {
    // Everything that depends on time is derived from the one nowSecs passed in, in seconds like
    // expiredAt, so the status, the days left and the renew flag cannot disagree.
    SubscribeFacts f;
    // A record can carry a plan id without the plan itself, so the name has a fallback and the
    // tests of `sub.plan` below are needed even on the plan face.
    f.planName = sub.plan ? sub.plan->name : translate(TR_KEY("home.unknown_plan"));
    f.trafficText = formatTraffic(sub.u + sub.d) + QStringLiteral(" / ") + formatTraffic(sub.transferEnable);
    f.usage = sub.usagePercent();
    // The usage is a fraction, and the limits are strict: exactly 0.9 is still orange and exactly
    // 0.7 still primary.
    f.usageTone = f.usage > 0.9 ? SubscribeTone::error : f.usage > 0.7 ? SubscribeTone::orange : SubscribeTone::primary;
    // Rounded for display while the tone uses the exact value: 0.904 reads 90% in the error tone,
    // 0.896 reads 90% in orange.
    f.percentText = QString::number(std::lround(f.usage * 100)) + QLatin1Char('%');

    // An expiry that is no date reads as none, like the record's own helpers read it.
    const std::optional<QString> when = sub.expiredAtFormatted();
    // The second of expiry itself still counts as active. `when` is tested first because expiredAt
    // may be dereferenced only if there is a date.
    const bool expired = when && nowSecs > *sub.expiredAt;
    if (!when) {
        f.status = PlanStatus::trafficPack;
        f.expiryText = f.expiryDateText = translate(TR_KEY("home.unlimited"));
    } else {
        f.status = expired ? PlanStatus::expired : PlanStatus::active;
        const QString key = expired ? TR_KEY("home.expired_date") : TR_KEY("home.expire_date");
        f.expiryText = translate(key, {*when});
        // Keeps what stands before the first space, which drops the time of day from the formatted
        // expiry. The tablet's expiry card uses this shorter form.
        f.expiryDateText = translate(key, {when->section(QLatin1Char(' '), 0, 0)});
        if (!expired) {
            const qint64 left = *sub.expiredAt - nowSecs;
            // Integer division gives whole days: 100000 s left is 1 day, 80000 s is 0. An expired
            // plan or one without an expiry gets no value here, which is different from 0.
            f.daysLeft = left / 86400;
            // Renewal is offered in the last 24 hours before the expiry: 86399 s gives 23 full
            // hours and passes, 86400 s gives 24 and does not. The plan must also allow renewal.
            f.showRenew = left / 3600 < 24 && sub.plan && sub.plan->renew == 1;
        }
    }
    // Without a reset day the text stays empty, and both views take the empty text as the sign to
    // hide its line.
    if (sub.resetDay) f.resetText = translate(TR_KEY("traffic.reset_in_days"), {QString::number(*sub.resetDay)});
    // The price condition is the one resetOffer applies, so a visible reset button has an offer
    // behind it. A missing price counts as 0.
    f.showReset = f.usage >= 0.95 && sub.plan && sub.plan->resetPrice.value_or(0) > 0;
    // 31 days or more are primary, 8 to 30 orange, 0 to 7 error. The last band is the same one
    // that raises expiryWarning below, so the number and the warning colour change on the same
    // day.
    if (f.daysLeft) f.daysTone = *f.daysLeft > 30 ? SubscribeTone::primary : *f.daysLeft >= 8 ? SubscribeTone::orange : SubscribeTone::error;
    f.expiryWarning = expired || (f.daysLeft && *f.daysLeft <= 7);
    return f;
}

// Checks the price but not the usage; whether a reset is worth offering is decided by showReset. A
// price above 0 also proves that the optional is set, which allows the dereference below.
std::optional<BuyOffer> resetOffer(const SubscribeData &sub) {
    if (!sub.plan || sub.plan->resetPrice.value_or(0) <= 0) return std::nullopt;
    return BuyOffer{*sub.plan, *sub.plan->resetPrice, QStringLiteral("reset_price"), true};
}

// Offers the plan's cheapest period. With no plan or no period to offer the result is empty, and
// the caller then opens nothing.
std::optional<BuyOffer> renewOffer(const SubscribeData &sub) {
    if (!sub.plan) return std::nullopt;
    const std::optional<PeriodOffer> best = PlanCard::cheapest(*sub.plan);
    if (!best) return std::nullopt;
    return BuyOffer{*sub.plan, best->priceFen, best->key, false};
}

QColor subscribeToneColor(SubscribeTone tone, const AppTheme &scheme) {
    // There is no default case, so a compiler that checks switches over enums can report a tone
    // added later. Orange is fixed, while the other two follow the theme.
    switch (tone) {
    case SubscribeTone::orange: return QColor(0xFFF59E0B);
    case SubscribeTone::error: return scheme.error;
    case SubscribeTone::primary: break;
    }
    return scheme.primary;
}

namespace {

// Works on its own copy and replaces the alpha instead of multiplying it, so a colour that was
// already translucent does not get fainter.
QColor tinted(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QLabel *textLabel(QWidget *parent, const QString &name = {}) {
    auto *l = new QLabel(parent);
    // Plain text, so that markup characters in a plan name or a message are shown as they are and
    // not interpreted.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// Texts are held legible on the card (or on `under`), whatever the theme's seed.
QColor onCard(const QColor &color, const HomeLook &look, QColor under = {}) {
    // `under` may be translucent, such as a 12 % tint. It is flattened onto the card's surface
    // first, because legibility has to be judged against the colour the eye sees.
    if (!under.isValid()) under = look.scheme.surface;
    return AppTheme::legible(color, AppTheme::composite(under, look.scheme.surface));
}

void styleText(QLabel *l, const HomeLook &look, double px, QColor color, int weight = QFont::Normal, QColor under = {}) {
    // The colour is made legible here, so callers pass the theme's colour as it is and name
    // `under` when the text does not lie on the bare card.
    color = onCard(color, look, under);
    QFont f = l->font();
    // A pixel size must be above 0 for Qt to accept it, hence the floor of 1 at small scales.
    f.setPixelSize(std::max(1, look.ipx(px)));
    f.setWeight(QFont::Weight(weight));
    // Font and sheet are set only when they differ. Setting a style sheet makes Qt work out the
    // widget's style again, and refresh passes through here for nearly every label.
    if (l->font() != f) l->setFont(f);
    const QString sheet = QStringLiteral("color:%1;background:transparent;").arg(cssColor(color));
    if (l->styleSheet() != sheet) l->setStyleSheet(sheet);
}

// Sets the whole text of a label made by elided().
void setElided(QLabel *label, const QString &text) { static_cast<ElidedLabel *>(label)->setFullText(text); }

// A label cut to its width with an ellipsis, asking for the room of its whole text.
ElidedLabel *elided(QWidget *parent, const QString &name = {}) {
    auto *l = new ElidedLabel(QString(), parent);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// A small button with its text in `color` on a 12 % tint of it.
void styleTintButton(QPushButton *b, const HomeLook &look, const QColor &color, bool bold = true) {
    // As high as the application's other buttons: padding only at the sides.
    const QString sheet = QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:%3px;padding:%4px %5px;"
                                         "font-size:%6px;font-weight:%7;}QPushButton:disabled{background:%8;color:transparent;}")
                              .arg(cssColor(tinted(color, 0.12)), cssColor(onCard(color, look, tinted(color, 0.12))))
                              .arg(look.ipx(10))
                              .arg(0)
                              .arg(look.ipx(12))
                              .arg(look.ipx(13))
                              .arg(bold ? 600 : 400)
                              .arg(cssColor(tinted(color, 0.06)));
    // The disabled rule makes the text transparent, so the label of a busy button does not show
    // behind its spinner.
    if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}

QPushButton *button(QWidget *parent, const QString &name, std::function<void()> onClick) {
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    // The button is also the context of the connection, so the handler goes when the button is
    // destroyed. Handlers that capture their view rely on the button being a descendant of that
    // view.
    QObject::connect(b, &QPushButton::clicked, b, std::move(onClick));
    return b;
}

// Returns the widget for the outer layout to place and hands back its inner layout through `out`
// for the caller to fill. `out` must not be null.
QWidget *column(QWidget *parent, int spacing, QVBoxLayout **out) {
    auto *w = new QWidget(parent);
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    *out = v;
    return w;
}

// What a subscription view shows, the first that applies: the first fetch under way,
// its failure, no plan, or the plan.
enum class SubscribeFace { loading, error, noPlan, plan };

SubscribeFace subscribeFace(const HomePageState &s) {
    // Before the first fetch has started there is neither a result nor an error, and that counts
    // as loading. An old error is also hidden while a new attempt runs.
    if (!s.connection().subscribe()) return s.connection().loading() || !s.connection().error() ? SubscribeFace::loading : SubscribeFace::error;
    // A subscription at hand wins over loading and error, so a later fetch that is running or has
    // failed does not take the plan off the screen.
    return s.connection().subscribe()->planId ? SubscribeFace::plan : SubscribeFace::noPlan;
}

// The four faces of a view in the order of SubscribeFace.
using Faces = std::array<QWidget *, 4>;

SubscribeFace showFace(const HomePageState &s, const Faces &faces) {
    const SubscribeFace shown = subscribeFace(s);
    // The enum value is used as the index, so callers must list the faces as loading, error, no
    // plan, plan. Hidden widgets take no room in the layout, which lets the shown face fill the
    // view.
    for (size_t i = 0; i < faces.size(); ++i) faces[i]->setVisible(i == size_t(shown));
    return shown;
}

QString faceName(const Faces &faces) {
    static const char *const names[] = {"loading", "error", "no_plan", "plan"};
    // isHidden reads the widget's own flag, unlike isVisible, so the answer is right even while
    // the window around it is not on screen. The names must keep the order of the faces.
    for (size_t i = 0; i < faces.size(); ++i)
        if (!faces[i]->isHidden()) return QString::fromLatin1(names[i]);
    return {};
}

// The texts and buttons of the no-plan face.
void styleNoPlan(const HomeLook &look, QLabel *title, QLabel *hint, QPushButton *buyNow, QPushButton *purchased, double titlePx,
                 double hintPx, double buttonHeight) {
    const AppTheme &t = look.scheme;
    title->setText(translate(TR_KEY("home.no_subscription")));
    styleText(title, look, titlePx, t.onSurface, QFont::Bold);
    hint->setText(translate(TR_KEY("home.buy_to_start")));
    styleText(hint, look, hintPx, t.onSurfaceMuted);
    buyNow->setText(translate(TR_KEY("home.buy_now")));
    // The buy button gets just its text and height here; its look comes from the "kind" property
    // set in the constructors. The second button is styled by hand below.
    buyNow->setMinimumHeight(look.ipx(buttonHeight));
    purchased->setText(translate(TR_KEY("home.already_purchased")));
    purchased->setMinimumHeight(look.ipx(buttonHeight));
    styleTintButton(purchased, look, t.primary);
}

} // namespace

// ---------------------------------------------------------------- the traffic bar

class SubscribeCard::Bar : public QWidget {
public:
    Bar() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }
    void set(const HomeLook &look, double usage, const QColor &color) {
        const double clamped = std::clamp(usage, 0.0, 1.0);
        // Skips the repaint when nothing drawn would change. The height is compared as well
        // because it follows the look's scale, and m_set makes sure the first call goes through.
        if (m_set && m_dark == look.dark && m_usage == clamped && m_color == color && height() == std::max(2, look.ipx(7))) return;
        m_set = true;
        m_dark = look.dark;
        m_usage = clamped;
        m_color = color;
        setFixedHeight(std::max(2, look.ipx(7)));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = height() / 2.0;
        p.setPen(Qt::NoPen);
        // The track is a faint veil, white on dark and black on light, so it works on whatever
        // surface colour lies beneath.
        p.setBrush(m_dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15));
        p.drawRoundedRect(rect(), r, r);
        // Needed because of the minimum width below: without this return an unused plan would
        // still show a dot of colour.
        if (m_usage <= 0) return;
        // The fill is at least as wide as it is high, so that its round ends keep their shape.
        // With a bar 300 wide and 7 high, 1 % would be 3 px and is drawn as 7; 50 % is 150.
        const QRectF fill(0, 0, std::max(double(height()), width() * m_usage), height());
        // The gradient spans the filled part and not the whole bar, so the full colour is reached
        // at the end of the fill at whatever usage.
        QLinearGradient g(fill.topLeft(), fill.topRight());
        g.setColorAt(0, tinted(m_color, 0.7));
        g.setColorAt(1, m_color);
        p.setBrush(g);
        p.drawRoundedRect(fill, r, r);
    }

private:
    bool m_set = false;
    bool m_dark = false;
    double m_usage = 0;
    QColor m_color;
};

// ---------------------------------------------------------------- the phone card

SubscribeCard::SubscribeCard(HomePageState *state, SubscribeActions actions, QWidget *parent)
    : QWidget(parent), m_state(state), m_actions(std::move(actions)) {
    // The four faces are stacked in one column inside a single card. Texts and most colours are
    // left to refresh, which has to run before the card shows anything useful.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppCard(body, QMargins(16, 14, 16, 14)));
    // Captures the view and nothing of the record, and starts the fetch without waiting. Its
    // outcome reaches the screen through the state at a later refresh.
    auto fetch = [this] { platform::spawn(m_state->connection().fetchSubscribe(), QStringLiteral("[Home] fetch subscribe")); };

    // Loading.
    m_loadingFace = new QWidget(body);
    auto *lh = new QHBoxLayout(m_loadingFace);
    lh->addStretch(1);
    lh->addWidget(new ActivitySpinner(AppTheme::current().primary, 22));
    lh->addStretch(1);
    stack->addWidget(m_loadingFace);

    // The fetch failed.
    m_errorFace = new QWidget(body);
    auto *eh = new QHBoxLayout(m_errorFace);
    eh->setContentsMargins(0, 0, 0, 0);
    eh->setSpacing(8);
    m_errorIcon = new HomeIcon(icons::Icon::warning, 18, m_errorFace);
    eh->addWidget(m_errorIcon, 0, Qt::AlignVCenter);
    auto *errorText = new ElidedLabel(QString(), m_errorFace);
    errorText->setObjectName(QStringLiteral("subscribeError"));
    errorText->setMaxLines(2);
    m_errorText = errorText;
    eh->addWidget(m_errorText, 1);
    m_retry = button(m_errorFace, QStringLiteral("subscribeRetry"), fetch);
    eh->addWidget(m_retry);
    stack->addWidget(m_errorFace);

    // No plan.
    QVBoxLayout *nv;
    m_noPlanFace = column(body, 4, &nv);
    auto *intro = new QHBoxLayout;
    intro->setSpacing(12);
    m_noPlanTile = new HomeIconTile(icons::Icon::rocket, m_noPlanFace);
    intro->addWidget(m_noPlanTile, 0, Qt::AlignVCenter);
    QVBoxLayout *texts;
    auto *textColumn = column(m_noPlanFace, 2, &texts);
    m_noPlanTitle = textLabel(textColumn);
    m_noPlanHint = textLabel(textColumn);
    m_noPlanHint->setWordWrap(true);
    texts->addWidget(m_noPlanTitle);
    texts->addWidget(m_noPlanHint);
    intro->addWidget(textColumn, 1);
    nv->addLayout(intro);
    auto *nh = new QHBoxLayout;
    nh->setSpacing(10);
    m_buyNow = button(m_noPlanFace, QStringLiteral("buyNow"), [this] {
        // The action may be left unset, and calling an empty std::function throws.
        if (m_actions.buyNow) m_actions.buyNow();
    });
    m_buyNow->setProperty("kind", QStringLiteral("filled"));
    m_purchased = button(m_noPlanFace, QStringLiteral("alreadyPurchased"),
                         [this] { platform::spawn(m_state->refreshAfterPurchase(), QStringLiteral("[Home] purchase refresh")); });
    nh->addWidget(m_buyNow, 1);
    nh->addWidget(m_purchased);
    nv->addSpacing(8);
    nv->addLayout(nh);
    stack->addWidget(m_noPlanFace);

    // The plan.
    QVBoxLayout *pv;
    m_planFace = column(body, 8, &pv);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    m_plan = elided(m_planFace, QStringLiteral("planName"));
    header->addWidget(m_plan);
    m_refresh = button(m_planFace, QStringLiteral("subscribeRefresh"),
                       [this] { platform::spawn(m_state->connection().refreshByUser(), QStringLiteral("[Home] refresh")); });
    m_refresh->setFlat(true);
    m_refresh->setFixedSize(22, 22);
    m_refresh->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    header->addWidget(m_refresh, 0, Qt::AlignVCenter);
    m_refreshSpin = new ActivitySpinner(AppTheme::current().primary, 16, m_planFace);
    header->addWidget(m_refreshSpin, 0, Qt::AlignVCenter);
    // The stretch keeps the refresh button beside the plan's name and pushes the status pill to
    // the right edge.
    header->addStretch(1);
    m_pill = textLabel(m_planFace, QStringLiteral("planStatus"));
    header->addWidget(m_pill, 0, Qt::AlignVCenter);
    pv->addLayout(header);
    m_bar = new Bar;
    pv->addWidget(m_bar);
    auto *usage = new QHBoxLayout;
    usage->setSpacing(6);
    m_usageIcon = new HomeIcon(icons::Icon::dataUsage, 14, m_planFace);
    usage->addWidget(m_usageIcon, 0, Qt::AlignVCenter);
    m_traffic = elided(m_planFace, QStringLiteral("trafficText"));
    usage->addWidget(m_traffic, 1);
    m_percent = textLabel(m_planFace, QStringLiteral("usagePercent"));
    usage->addWidget(m_percent);
    pv->addLayout(usage);
    auto *expiryRow = new QHBoxLayout;
    expiryRow->setSpacing(6);
    m_expiryIcon = new HomeIcon(icons::Icon::clock, 14, m_planFace);
    expiryRow->addWidget(m_expiryIcon, 0, Qt::AlignVCenter);
    m_expiry = elided(m_planFace, QStringLiteral("expiryText"));
    expiryRow->addWidget(m_expiry, 1);
    pv->addLayout(expiryRow);
    // The reset day on a line of its own: beside the expiry it does not fit the window.
    m_resetLine = elided(m_planFace, QStringLiteral("resetText"));
    pv->addWidget(m_resetLine);
    auto *actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(10);
    m_reset = button(m_planFace, QStringLiteral("resetTraffic"), [this] {
        // The record is read at the click and the offer worked out anew, since the subscription
        // may have changed or gone since the button was last shown. If there is no offer any more,
        // the click does nothing.
        const auto &sub = m_state->connection().subscribe();
        if (!sub || !m_actions.openBuySheet) return;
        if (const auto offer = resetOffer(*sub)) m_actions.openBuySheet(*offer);
    });
    // Follows the same steps as the reset button. showRenew does not look at prices, so renewOffer
    // can come back empty even while this button is visible.
    m_renew = button(m_planFace, QStringLiteral("renewPlan"), [this] {
        const auto &sub = m_state->connection().subscribe();
        if (!sub || !m_actions.openBuySheet) return;
        if (const auto offer = renewOffer(*sub)) m_actions.openBuySheet(*offer);
    });
    actionsRow->addWidget(m_reset, 1);
    actionsRow->addWidget(m_renew, 1);
    pv->addSpacing(2);
    pv->addLayout(actionsRow);
    stack->addWidget(m_planFace);
}

QString SubscribeCard::face() const { return faceName({m_loadingFace, m_errorFace, m_noPlanFace, m_planFace}); }

QWidget *SubscribeCard::purchasedSpinner() const { return m_purchasedSpin; }

// Chooses the face first and then fills just that one; the others keep old texts until they are
// shown again. It sets widgets from the state and changes nothing in the state.
void SubscribeCard::refresh(const HomeLook &look, qint64 nowSecs) {
    const AppTheme &t = look.scheme;
    const HomePageState &s = *m_state;
    const SubscribeFace shown = showFace(s, {m_loadingFace, m_errorFace, m_noPlanFace, m_planFace});
    const bool failed = shown == SubscribeFace::error, noPlan = shown == SubscribeFace::noPlan, plan = shown == SubscribeFace::plan;
    // Done whichever face is shown, so that the button is enabled again when the purchase refresh
    // ends while another face is up.
    m_purchased->setEnabled(!s.purchaseRefreshing());

    if (failed) {
        setElided(m_errorText, s.connection().error().value_or(QString()));
        styleText(m_errorText, look, 13, t.error);
        m_errorIcon->setColor(onCard(t.error, look));
        m_retry->setText(translate(TR_KEY("common.retry")));
        styleTintButton(m_retry, look, t.error);
    }
    if (noPlan) {
        m_noPlanTile->set(look, t.primary, look.dark ? 0.15 : 0.08, 40);
        styleNoPlan(look, m_noPlanTitle, m_noPlanHint, m_buyNow, m_purchased, 16, 12, 36);
    }
    // While the purchase refresh runs: fainter, the text gone and a spinner in its place.
    m_purchasedSpin = showBusy(m_purchased, s.purchaseRefreshing(), translate(TR_KEY("home.already_purchased")), t.primary, 16);
    if (!plan) return;

    // The dereference holds because the plan face is chosen only when a subscription is present.
    const SubscribeFacts f = subscribeFacts(*s.connection().subscribe(), nowSecs);
    const QColor usageColor = subscribeToneColor(f.usageTone, t);
    setElided(m_plan, f.planName);
    styleText(m_plan, look, 16, t.onSurface, QFont::Bold);
    icons::setOnce(m_refresh, icons::Icon::refresh, t.onSurfaceMuted, 16);
    // The button and its spinner stand side by side in the header and take turns, so one of them
    // is visible at a time.
    m_refresh->setVisible(!s.connection().refreshSpinning());
    m_refreshSpin->setVisible(s.connection().refreshSpinning());

    // Starts as the pill of a plan without an expiry; the two branches replace it for expired and
    // active plans.
    QColor pillColor = t.primary;
    QString pill = translate(TR_KEY("purchase.traffic_pack"));
    if (f.status == PlanStatus::expired) {
        pillColor = t.error;
        pill = translate(TR_KEY("traffic.expired"));
    } else if (f.status == PlanStatus::active) {
        pillColor = HomeLook::green();
        pill = translate(TR_KEY("home.active"));
    }
    m_pill->setText(pill);
    QFont pillFont = m_pill->font();
    pillFont.setPixelSize(std::max(1, look.ipx(11)));
    pillFont.setWeight(QFont::DemiBold);
    if (m_pill->font() != pillFont) m_pill->setFont(pillFont);
    // The pill's text is checked against its own 12 % tint laid over the card, since that is the
    // background it is read on.
    const QString pillSheet = QStringLiteral("color:%1;background:%2;border-radius:%3px;padding:3px %4px;")
                                  .arg(cssColor(onCard(pillColor, look, tinted(pillColor, 0.12))), cssColor(tinted(pillColor, 0.12)))
                                  .arg(look.ipx(6))
                                  .arg(look.ipx(8));
    if (m_pill->styleSheet() != pillSheet) m_pill->setStyleSheet(pillSheet);

    // The bar clamps the usage to 0..1 itself, while the percent text below is written from the
    // value as it came.
    m_bar->set(look, f.usage, usageColor);
    m_usageIcon->setColor(onCard(t.onSurfaceMuted, look));
    setElided(m_traffic, f.trafficText);
    styleText(m_traffic, look, 12, t.onSurfaceMuted);
    m_percent->setText(f.percentText);
    styleText(m_percent, look, 13, usageColor, QFont::Bold);
    m_expiryIcon->setColor(onCard(t.outline, look));
    setElided(m_expiry, f.expiryText);
    styleText(m_expiry, look, 12, t.onSurfaceMuted);
    m_resetLine->setVisible(!f.resetText.isEmpty());
    setElided(m_resetLine, f.resetText);
    styleText(m_resetLine, look, 12, t.onSurfaceMuted);

    // The two buttons are independent: a nearly used up plan in its last day can show both, and
    // they then share the row equally.
    m_reset->setVisible(f.showReset);
    m_reset->setText(translate(TR_KEY("home.reset_traffic")));
    styleTintButton(m_reset, look, subscribeToneColor(SubscribeTone::orange, t));
    m_renew->setVisible(f.showRenew);
    m_renew->setText(translate(TR_KEY("home.renew_plan")));
    styleTintButton(m_renew, look, t.primary);
}

// ---------------------------------------------------------------- the tablet cards

class TabletSubscribeCards::Ring : public QWidget {
public:
    Ring() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }
    // Stores what paintEvent needs and repaints at each call, without the comparison the bar
    // makes.
    void set(const HomeLook &look, double usage, const QColor &color) {
        m_look = look;
        m_ring.progress = usage;
        m_ring.color = color;
        m_ring.trackColor = look.dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15);
        m_ring.strokeWidth = look.px(6);
        // 60 is also the smallest side paintEvent draws, so the ring is not cut off when the
        // layout respects this minimum.
        setMinimumSize(60, 60);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ring takes 75 % of the shorter side, held between 60 and 130: an area of 200 by 160
        // gives 120, one of 300 by 300 would give 225 and gets 130.
        const double side = std::clamp(0.75 * std::min(width(), height()), 60.0, 130.0);
        p.translate((width() - side) / 2, (height() - side) / 2);
        m_ring.paint(p, QSizeF(side, side));
        QFont big = font();
        // Both sizes follow the ring and not the look's scale. A side of 120 gives 31 px for the
        // number and 15 px for the percent sign.
        big.setPixelSize(std::max(1, int(0.26 * side)));
        big.setWeight(QFont::ExtraBold);
        QFont small = font();
        small.setPixelSize(std::max(1, int(0.13 * side)));
        const QFontMetricsF bm(big), sm(small);
        // Centres the two lines as one block: what the ring's side leaves over beyond both heights
        // is split evenly above and below.
        const double top = (side - bm.height() - sm.height()) / 2;
        p.setFont(big);
        p.setPen(AppTheme::legible(m_ring.color, m_look.scheme.surface));
        // The number is clamped to 0..100, so it stays short enough for the ring even if the usage
        // passes 1.
        p.drawText(QRectF(0, top, side, bm.height()), Qt::AlignCenter, QString::number(std::lround(std::clamp(m_ring.progress, 0.0, 1.0) * 100)));
        p.setFont(small);
        p.setPen(m_look.scheme.onSurfaceMuted);
        p.drawText(QRectF(0, top + bm.height(), side, sm.height()), Qt::AlignCenter, QStringLiteral("%"));
    }

private:
    HomeLook m_look;
    CircularProgressPainter m_ring;
};

TabletSubscribeCards::TabletSubscribeCards(HomePageState *state, SubscribeActions actions, QWidget *parent)
    : QWidget(parent), m_state(state), m_actions(std::move(actions)) {
    // The faces are added with the same stretch, and as one is visible at a time it gets the full
    // height. Plan and usage are spread over separate cards here, so there is no common card
    // around the faces as on the phone.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto fetch = [this] { platform::spawn(m_state->connection().fetchSubscribe(), QStringLiteral("[Home] fetch subscribe")); };

    m_loadingFace = new QWidget(this);
    auto *lv = new QVBoxLayout(m_loadingFace);
    lv->addStretch(1);
    lv->addWidget(new ActivitySpinner(AppTheme::current().primary, 26), 0, Qt::AlignCenter);
    lv->addStretch(1);
    outer->addWidget(m_loadingFace, 1);

    m_errorFace = new QWidget(this);
    auto *ev = new QVBoxLayout(m_errorFace);
    // The retry button is the whole error face: its text, set in refresh, tells of the failure and
    // a click fetches again.
    m_errorRetry = button(m_errorFace, QStringLiteral("subscribeRetry"), fetch);
    m_errorRetry->setFlat(true);
    ev->addStretch(1);
    ev->addWidget(m_errorRetry, 0, Qt::AlignCenter);
    ev->addStretch(1);
    outer->addWidget(m_errorFace, 1);

    auto *noPlanBody = new QWidget;
    auto *nv = new QVBoxLayout(noPlanBody);
    nv->setSpacing(8);
    nv->addStretch(1);
    m_noPlanTile = new HomeIconTile(icons::Icon::rocket, noPlanBody);
    nv->addWidget(m_noPlanTile, 0, Qt::AlignHCenter);
    nv->addSpacing(4);
    m_noPlanTitle = textLabel(noPlanBody);
    m_noPlanTitle->setAlignment(Qt::AlignCenter);
    m_noPlanHint = textLabel(noPlanBody);
    m_noPlanHint->setAlignment(Qt::AlignCenter);
    m_noPlanHint->setWordWrap(true);
    m_buyNow = button(noPlanBody, QStringLiteral("buyNow"), [this] {
        if (m_actions.buyNow) m_actions.buyNow();
    });
    m_buyNow->setProperty("kind", QStringLiteral("filled"));
    m_purchased = button(noPlanBody, QStringLiteral("alreadyPurchased"),
                         [this] { platform::spawn(m_state->refreshAfterPurchase(), QStringLiteral("[Home] purchase refresh")); });
    for (QWidget *w : std::initializer_list<QWidget *>{m_noPlanTitle, m_noPlanHint, m_buyNow, m_purchased}) nv->addWidget(w);
    nv->addStretch(1);
    // The card itself is the face and not the body inside it, so hiding the face takes the card's
    // frame away as well.
    m_noPlanFace = new AppCard(noPlanBody, QMargins(18, 18, 18, 18), this);
    outer->addWidget(m_noPlanFace, 1);

    // Plan, expiry and usage.
    m_planFace = new QWidget(this);
    auto *cards = new QVBoxLayout(m_planFace);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    auto *planBody = new QWidget;
    auto *ph = new QHBoxLayout(planBody);
    ph->setContentsMargins(0, 0, 0, 0);
    m_planTile = new HomeIconTile(icons::Icon::premium);
    ph->addWidget(m_planTile, 0, Qt::AlignVCenter);
    QVBoxLayout *pv;
    auto *planText = column(planBody, 2, &pv);
    m_planLabel = textLabel(planText);
    m_plan = elided(planText, QStringLiteral("planName"));
    pv->addStretch(1);
    pv->addWidget(m_planLabel);
    pv->addWidget(m_plan);
    pv->addStretch(1);
    ph->addWidget(planText, 1);
    m_refresh = button(planBody, QStringLiteral("subscribeRefresh"),
                       [this] { platform::spawn(m_state->connection().refreshByUser(), QStringLiteral("[Home] refresh")); });
    m_refresh->setFixedSize(24, 24);
    m_refresh->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    ph->addWidget(m_refresh);
    m_refreshSpin = new ActivitySpinner(AppTheme::current().primary, 18, planBody);
    ph->addWidget(m_refreshSpin);
    // The plan and expiry cards have stretch 1 and the usage card below has 2, so about half of
    // the height goes to the ring, as far as minimum sizes allow.
    cards->addWidget(new AppCard(planBody, QMargins(14, 12, 14, 12)), 1);

    auto *expiryBody = new QWidget;
    auto *xh = new QHBoxLayout(expiryBody);
    xh->setContentsMargins(0, 0, 0, 0);
    m_expiryTile = new HomeIconTile(icons::Icon::clock);
    xh->addWidget(m_expiryTile, 0, Qt::AlignVCenter);
    QVBoxLayout *xv;
    auto *expiryText = column(expiryBody, 2, &xv);
    m_expiryLabel = textLabel(expiryText);
    m_expiry = elided(expiryText, QStringLiteral("expiryText"));
    // Here m_reset is the line with the reset day, while the member of that name in SubscribeCard
    // is the button that buys a reset.
    m_reset = elided(expiryText, QStringLiteral("resetText"));
    xv->addStretch(1);
    for (QLabel *l : {m_expiryLabel, static_cast<QLabel *>(m_expiry), static_cast<QLabel *>(m_reset)}) xv->addWidget(l);
    xv->addStretch(1);
    xh->addWidget(expiryText, 1);
    QVBoxLayout *dv;
    // The number and its unit share a widget of their own so that refresh can hide both at once
    // through the parent of m_days.
    auto *days = column(expiryBody, 0, &dv);
    m_days = textLabel(days, QStringLiteral("daysLeft"));
    m_days->setAlignment(Qt::AlignCenter);
    m_daysUnit = textLabel(days);
    m_daysUnit->setAlignment(Qt::AlignCenter);
    dv->addStretch(1);
    dv->addWidget(m_days);
    dv->addWidget(m_daysUnit);
    dv->addStretch(1);
    xh->addWidget(days);
    cards->addWidget(new AppCard(expiryBody, QMargins(14, 12, 14, 12)), 1);

    auto *usageBody = new QWidget;
    auto *uv = new QVBoxLayout(usageBody);
    uv->setContentsMargins(0, 0, 0, 0);
    auto *uh = new QHBoxLayout;
    m_usageLabel = textLabel(usageBody);
    m_traffic = textLabel(usageBody, QStringLiteral("trafficText"));
    uh->addWidget(m_usageLabel);
    uh->addStretch(1);
    uh->addWidget(m_traffic);
    uv->addLayout(uh);
    m_ring = new Ring;
    uv->addWidget(m_ring, 1);
    cards->addWidget(new AppCard(usageBody, QMargins(14, 12, 14, 12)), 2);
    outer->addWidget(m_planFace, 1);
}

QString TabletSubscribeCards::face() const { return faceName({m_loadingFace, m_errorFace, m_noPlanFace, m_planFace}); }

QWidget *TabletSubscribeCards::purchasedSpinner() const { return m_purchasedSpin; }

// Follows the same order as the phone card: face, purchase button, the shown face's texts, and an
// early return without a plan.
void TabletSubscribeCards::refresh(const HomeLook &look, qint64 nowSecs) {
    const AppTheme &t = look.scheme;
    const HomePageState &s = *m_state;
    const SubscribeFace shown = showFace(s, {m_loadingFace, m_errorFace, m_noPlanFace, m_planFace});
    const bool failed = shown == SubscribeFace::error, noPlan = shown == SubscribeFace::noPlan, plan = shown == SubscribeFace::plan;
    m_purchased->setEnabled(!s.purchaseRefreshing());

    if (failed) {
        // The tablet shows the retry line, not the failure's text.
        m_errorRetry->setText(translate(TR_KEY("home.load_failed_retry")));
        // The error face lies outside the cards, so its text is made legible against the page's
        // background and not against the card surface.
        const QString sheet = QStringLiteral("QPushButton{border:none;background:transparent;color:%1;font-size:%2px;}")
                                  .arg(cssColor(AppTheme::legible(t.error, t.background)))
                                  .arg(look.ipx(14));
        if (m_errorRetry->styleSheet() != sheet) m_errorRetry->setStyleSheet(sheet);
    }
    if (noPlan) {
        m_noPlanTile->set(look, t.primary, look.dark ? 0.15 : 0.08, 52);
        styleNoPlan(look, m_noPlanTitle, m_noPlanHint, m_buyNow, m_purchased, 17, 13, 38);
    }
    // Comes after styleNoPlan, which writes the button's text again at each refresh of that face;
    // the busy look has to be applied last to hold.
    m_purchasedSpin = showBusy(m_purchased, s.purchaseRefreshing(), translate(TR_KEY("home.already_purchased")), t.primary, 18);
    if (!plan) return;

    const SubscribeFacts f = subscribeFacts(*s.connection().subscribe(), nowSecs);
    const QColor usageColor = subscribeToneColor(f.usageTone, t);
    const QColor strong = t.dark ? QColor(Qt::white) : QColor(0xFF1A1C1E);
    const double tint = look.dark ? 0.15 : 0.08;
    m_planTile->set(look, t.primary, tint);
    // The tile and the expiry text take the error colour from the same flag, set for an expired
    // plan and for one with 7 days or fewer left.
    m_expiryTile->set(look, f.expiryWarning ? t.error : t.primary, tint);
    m_planLabel->setText(translate(TR_KEY("home.current_plan")));
    styleText(m_planLabel, look, 12, t.onSurfaceMuted);
    setElided(m_plan, f.planName);
    styleText(m_plan, look, 16, t.onSurface, QFont::Bold);
    icons::setOnce(m_refresh, icons::Icon::refresh, t.onSurfaceMuted, 18);
    m_refresh->setVisible(!s.connection().refreshSpinning());
    m_refreshSpin->setVisible(s.connection().refreshSpinning());

    m_expiryLabel->setText(translate(TR_KEY("traffic.expiry")));
    styleText(m_expiryLabel, look, 12, t.onSurfaceMuted);
    setElided(m_expiry, f.expiryDateText);
    styleText(m_expiry, look, 14, f.expiryWarning ? t.error : strong, QFont::DemiBold);
    setElided(m_reset, f.resetText);
    m_reset->setVisible(!f.resetText.isEmpty());
    styleText(m_reset, look, 12, t.onSurfaceMuted);
    // An expired plan and one without an expiry both have no day count, and the whole column goes.
    // A plan in its last day has 0 and keeps it.
    m_days->parentWidget()->setVisible(f.daysLeft.has_value());
    if (f.daysLeft) {
        m_days->setText(QString::number(*f.daysLeft));
        // From 1000 days on the number is set smaller, 18 instead of 24, so that four digits do
        // not squeeze the text beside them.
        styleText(m_days, look, *f.daysLeft >= 1000 ? 18 : 24, subscribeToneColor(f.daysTone, t), QFont::ExtraBold);
        m_daysUnit->setText(translate(TR_KEY("home.days_unit")));
        styleText(m_daysUnit, look, 11, t.onSurfaceMuted);
    }

    m_usageLabel->setText(translate(TR_KEY("home.traffic_usage")));
    styleText(m_usageLabel, look, 13, t.onSurface, QFont::DemiBold);
    m_traffic->setText(f.trafficText);
    styleText(m_traffic, look, 12, t.onSurfaceMuted);
    m_ring->set(look, f.usage, usageColor);
}
