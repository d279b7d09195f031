/*
 * Shows the signed-in part of the app as three tabs in a stacked layout under a floating bar. The
 * home page is built at once; the other two are built on their first visit, and their data is
 * loaded either then or some time after the first frame, whichever comes first. A tap goes from
 * the bar to onTabTapped(), which handles the home carousel and then calls setIndex() to switch
 * the page and the highlight. Tab positions and page indexes are the same numbers, so their order
 * must match in the bar and in page(). The bar has to exist before the first setIndex().
 */
#include "screens/dash/dashboard.h"

#include "app_theme.h"
#include "components/pressable.h"
#include "components/text_fit.h"
#include "first_frame_probe.h"
#include "screens/dash/home/home_page.h"
#include "screens/dash/home/home_state.h"
#include "screens/dash/purchase/purchase_page.h"
#include "screens/dash/purchase/purchase_state.h"
#include "screens/dash/settings/settings_page.h"
#include "screens/dash/settings/settings_page_state.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "platform/url_opener.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

enum class TabIcon { home, bag, settings };

// The filled home and settings icons cut holes with the Clear mode, which erases whatever lies
// beneath, so the painter must work on a transparent image of its own and not directly on a
// widget. Lines scale with the box but never go below 1.5: a box of 24 gives about 1.85.
void paintTabIcon(QPainter &p, TabIcon icon, const QRectF &box, const QColor &color, bool filled) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    p.setPen(QPen(color, std::max(1.5, w / 13.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    const QRectF b = box.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12);
    switch (icon) {
    case TabIcon::home: {
        QPainterPath path;
        path.moveTo(b.left(), b.top() + b.height() * 0.42);
        path.lineTo(b.center().x(), b.top());
        path.lineTo(b.right(), b.top() + b.height() * 0.42);
        path.lineTo(b.right(), b.bottom());
        path.lineTo(b.left(), b.bottom());
        path.closeSubpath();
        p.drawPath(path);
        // The door, cut out of a filled house.
        const QRectF door(b.center().x() - b.width() * 0.13, b.bottom() - b.height() * 0.36, b.width() * 0.26, b.height() * 0.36);
        if (filled) {
            // Clear sets the covered pixels to transparent whatever the brush colour; black merely
            // supplies a solid shape.
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawRoundedRect(door, 1.5, 1.5);
        } else {
            // Three sides are enough, as the door's bottom lies on the outline of the house.
            p.drawLine(door.bottomLeft(), door.topLeft());
            p.drawLine(door.topLeft(), door.topRight());
            p.drawLine(door.topRight(), door.bottomRight());
        }
        break;
    }
    case TabIcon::bag: {
        const QRectF body(b.left(), b.top() + b.height() * 0.3, b.width(), b.height() * 0.7);
        p.drawRoundedRect(body, 3, 3);
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, so 180 * 16 is a half circle, here the upper
        // one. It ends at 27.5 percent of the height, just above the body, which starts at 30
        // percent.
        p.drawArc(QRectF(b.center().x() - b.width() * 0.22, b.top(), b.width() * 0.44, b.height() * 0.55), 0, 180 * 16);
        if (filled) {
            // On a filled bag the strap is drawn over the body in the surface colour, as a lower
            // half circle, instead of being cut out.
            p.setPen(QPen(AppTheme::current().surface, std::max(1.5, w / 13.0), Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(b.center().x() - b.width() * 0.2, body.top() + b.height() * 0.05, b.width() * 0.4, b.height() * 0.3),
                      180 * 16, 180 * 16);
        }
        break;
    }
    case TabIcon::settings: {
        const QPointF c = b.center();
        const double r = b.width() / 2;
        QPainterPath gear;
        // Sixteen steps of 22.5 degrees alternate between the full radius and 78 percent of it,
        // which gives eight teeth. Each step adds two points about 6.2 degrees to either side of
        // its angle, so that teeth and gaps get flat ends.
        for (int i = 0; i < 16; ++i) {
            const double a = i * M_PI / 8;
            const double rr = (i % 2 == 0) ? r : r * 0.78;
            const double a1 = a - M_PI / 16 * 0.55, a2 = a + M_PI / 16 * 0.55;
            const QPointF p1(c.x() + rr * std::cos(a1), c.y() + rr * std::sin(a1));
            const QPointF p2(c.x() + rr * std::cos(a2), c.y() + rr * std::sin(a2));
            if (i == 0) gear.moveTo(p1);
            else gear.lineTo(p1);
            gear.lineTo(p2);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        const QRectF hole(c.x() - r * 0.32, c.y() - r * 0.32, r * 0.64, r * 0.64);
        if (filled) {
            p.setCompositionMode(QPainter::CompositionMode_Clear);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
        } else {
            p.setBrush(Qt::NoBrush);
        }
        p.drawEllipse(hole);
        break;
    }
    }
    p.restore();
}

// One tab: the icon over its label; the active one filled, enlarged and in the
// primary colour. Size and weight move over 200 ms.
class TabItem : public QWidget {
public:
    // The translation key is stored, not the text. It is looked up at each paint, so a repaint is
    // enough after a change of language.
    TabItem(TabIcon icon, QString labelKey, QWidget *parent = nullptr)
        : QWidget(parent), m_icon(icon), m_labelKey(std::move(labelKey)) {
        setMinimumSize(72, 56);
        setAttribute(Qt::WA_TranslucentBackground);
        m_anim = new QVariantAnimation(this);
        m_anim->setDuration(200);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_progress = v.toDouble();
            update();
        });
    }
    // The animation starts from the current progress, so a tab left at 0.6 shrinks from there
    // without a jump. A call that changes nothing returns early only if the progress has also
    // reached its end value.
    void setActive(bool active, bool animate = true) {
        if (m_active == active && (m_progress == (active ? 1.0 : 0.0))) return;
        m_active = active;
        // A running animation has to stop first, or its next step would overwrite the progress set
        // below.
        m_anim->stop();
        if (!animate) {
            m_progress = active ? 1.0 : 0.0;
            update();
            return;
        }
        m_anim->setStartValue(m_progress);
        m_anim->setEndValue(active ? 1.0 : 0.0);
        m_anim->start();
    }
    bool isActive() const { return m_active; }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        const QColor color = m_active ? t.primaryText : AppTheme::legible(t.onSurfaceMuted, t.surface, AppTheme::kMinSmallTextContrast);
        // The icon gets its own transparent image because of the Clear mode in paintTabIcon(). It
        // is sized in device pixels to stay sharp: at a ratio of 2, a tab of 72 by 56 uses 144 by
        // 112 pixels.
        QImage img(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(devicePixelRatioF());
        img.fill(Qt::transparent);
        {
            QPainter ip(&img);
            // The side grows from 24 to 27.6. The top edge moves from 8 to 6.2 at the same time,
            // which keeps the icon's centre at 20.
            const double s = 24 * (1.0 + 0.15 * m_progress);
            const QRectF box(width() / 2.0 - s / 2, 8 + (24 - s) / 2, s, s);
            paintTabIcon(ip, m_icon, box, color, m_active);
        }
        QPainter p(this);
        p.drawImage(0, 0, img);
        QFont f = font();
        f.setPixelSize(11);
        // A font weight cannot glide like the size does here, so it switches halfway through.
        f.setWeight(m_progress > 0.5 ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(color);
        text_fit::beginPaint(this);
        p.drawText(QRectF(0, 36, width(), 16), Qt::AlignCenter,
                   text_fit::elided(this, QFontMetricsF(f), translate(m_labelKey), width() - 8));
    }

private:
    TabIcon m_icon;
    QString m_labelKey;
    bool m_active = false;
    double m_progress = 0.0;
    QVariantAnimation *m_anim;
};

} // namespace

// The floating bar: rounded, with a hairline border and a soft shadow.
class DashboardScreen::TabBar : public QWidget {
public:
    explicit TabBar(DashboardScreen *dash) : QWidget(dash) {
        setObjectName(QStringLiteral("tabBar"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(10, 8, 10, 10);
        h->setSpacing(0);
        const std::pair<TabIcon, QString> tabs[] = {
            {TabIcon::home, TR_KEY("tab.home")},
            {TabIcon::bag, TR_KEY("tab.purchase")},
            {TabIcon::settings, TR_KEY("tab.settings")},
        };
        // The loop index becomes the page index passed to onTabTapped(), and setIndex() later
        // walks items in the same order.
        for (int i = 0; i < 3; ++i) {
            auto *item = new TabItem(tabs[i].first, tabs[i].second);
            items.push_back(item);
            auto *press = new Pressable(item, [dash, i] { dash->onTabTapped(i); });
            presses.push_back(press);
            h->addWidget(press, 1);
        }
        connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this,
                [this] { update(); for (auto *i : items) i->update(); });
    }
    std::vector<TabItem *> items;
    std::vector<Pressable *> presses;

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The bar is smaller than the widget to leave room for the shadow: the largest layer below
        // reaches 3 pixels to each side and 6 downwards.
        const QRectF bar = QRectF(rect()).adjusted(4, 2, -4, -6);
        // Six layers are painted from the widest and faintest to the narrowest and strongest, and
        // their overlap forms the soft edge. In the dark theme the alpha rises from 40 * 1 / 12 =
        // 3 to 40 * 6 / 12 = 20, in the light one from 1 to 7.
        for (int i = 6; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, (t.dark ? 40 : 14) * (7 - i) / 12));
            p.drawRoundedRect(bar.adjusted(-i / 2.0, i / 2.0, i / 2.0, i), 24 + i / 2.0, 24 + i / 2.0);
        }
        QColor border = t.outline;
        border.setAlphaF(t.dark ? 0.4f : 0.25f);
        p.setPen(QPen(border, 0.8));
        p.setBrush(t.surface);
        p.drawRoundedRect(bar, 24, 24);
    }
};

DashboardScreen::DashboardScreen(QWidget *parent) : DashboardScreen(ConnectionController::instance(), parent) {}

// The connection is kept as passed in and handed on to the pages, so it must outlive the
// dashboard.
DashboardScreen::DashboardScreen(ConnectionController &connection, QWidget *parent) : QWidget(parent), m_connection(connection) {
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground);
    m_pages = new QWidget(this);
    m_stack = new QStackedLayout(m_pages);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Each page is built inside the stack: a finished page moved under a new parent
    // has every widget's style worked out again.
    m_home = new HomePage(m_connection, [this] { setIndex(1); }, m_pages);
    m_stack->addWidget(m_home);
    // Does nothing until the settings state exists.
    refreshClashMode = [this] {
        if (m_settingsState) m_settingsState->refreshClashMode();
    };
    m_tabBar = new TabBar(this);
    setIndex(0);
    // setIndex() has just started the highlight's animation; this second call stops it and jumps
    // to the end, so the home tab appears active from the start.
    m_tabBar->items[0]->setActive(true, false);
    // The purchase and settings tabs' data is loaded a while after the first frame: not
    // while the home page's first fetch and the core's start need the loop (the start
    // then waits for the core). Their widgets wait for their tab.
    QPointer<DashboardScreen> self(this);
    // If a tab is opened before the delay is over, its data is loaded then, and the delayed call
    // finds both states present and changes nothing.
    first_frame::watch(this, [self] {
        platform::singleShot(platform::durations::dashboardPagesDelay(), self.data(), [self] {
            if (self) self->loadTabData();
        });
    });
}

// Called both by the timer and by ensurePage(); the null checks make sure each state is created
// and started once. Opening either tab prepares the data of both.
void DashboardScreen::loadTabData() {
    if (!m_purchaseState) {
        m_purchaseState = new PurchasePageState(this);
        platform::spawn(m_purchaseState->fetchPlans(), QStringLiteral("plan list"));
    }
    if (!m_settingsState) {
        m_settingsState = new SettingsPageState(m_connection, platform::UrlOpener::desktop(), this);
        m_settingsState->initState();
    }
}

void DashboardScreen::ensurePage(int index) {
    if (index == 1 && !m_purchase) {
        // The page's constructor takes the state, so the state must be created first.
        loadTabData();
        m_purchase = new PurchasePage(m_purchaseState, platform::UrlOpener::desktop(), m_pages);
        m_stack->addWidget(m_purchase);
    } else if (index == 2 && !m_settings) {
        loadTabData();
        m_settings = new SettingsPage(m_settingsState, m_pages);
        m_stack->addWidget(m_settings);
    }
}

DashboardScreen::~DashboardScreen() {
    // The home page goes with the dashboard; its state is disposed by its view.
    if (m_settingsState) m_settingsState->dispose();
}

// Null when there is no home page, no state, or a state that is no longer live, so callers have to
// test the result.
HomePageState *DashboardScreen::homeState() const {
    if (!m_home) return nullptr;
    HomePageState *s = m_home->state();
    return s && s->isLive() ? s : nullptr;
}

PurchasePageState *DashboardScreen::purchaseState() const { return m_purchaseState; }

SettingsPageState *DashboardScreen::settingsState() const { return m_settingsState; }

// Asking for a page builds it if needed. An index outside 0 to 2 gives null.
QWidget *DashboardScreen::page(int index) {
    ensurePage(index);
    switch (index) {
    case 0: return m_home;
    case 1: return m_purchase;
    case 2: return m_settings;
    }
    return nullptr;
}

// Tapping the current tab does nothing, not even a refresh. Leaving for another tab pauses the
// home carousel; coming back refreshes the home data before the carousel resumes.
void DashboardScreen::onTabTapped(int t) {
    if (t == m_currentIndex) return;
    if (t != 0) {
        if (auto *s = homeState()) s->pauseCarousel();
    } else if (auto *s = homeState()) {
        s->refresh();
        s->resumeCarousel();
    }
    // Has to come before refreshClashMode(), which would otherwise find no settings state on a
    // first visit made before the delayed loading.
    ensurePage(t);
    if (t == 2 && refreshClashMode) refreshClashMode();
    setIndex(t);
}

// Also called directly by the home page's callback. It needs no earlier ensurePage(), because
// page() builds what is missing.
void DashboardScreen::setIndex(int index) {
    QWidget *shown = page(index);
    m_currentIndex = index;
    m_stack->setCurrentWidget(shown);
    for (int i = 0; i < int(m_tabBar->items.size()); ++i) m_tabBar->items[i]->setActive(i == index);
    m_tabBar->raise();
}

void DashboardScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_pages->setGeometry(rect());
    // The bar keeps 16 pixels free on each side up to a width of 420: a window of 400 gives 368,
    // one of 900 gives 420 in the centre. The pages take the full area and run on beneath it.
    const int barW = std::min(width() - 32, 420);
    const int barH = 74;
    m_tabBar->setGeometry((width() - barW) / 2, height() - barH - 12, barW, barH);
    m_tabBar->raise();
    // What the bar covers of the pages: a control that takes the focus is scrolled clear
    // of it (components/focus_keeper).
    m_pages->setProperty("coveredBottom", height() - m_tabBar->y());
}
