// The home tab's view: the connection state with the local address, the connection
// card's two mode tiles, the node card with its selector sheet (home_build_connect,
// home_build_nodes) and the subscription summary. The view keeps its widgets and
// updates them from the state's fields, at most once per frame however many fields
// change, and not at all while it is hidden.

#include "screens/dash/home/home_page.h"

#include "screens/dash/home/home_colors.h"
#include "screens/dash/home/home_build_connect.h"
#include "screens/dash/home/home_build_nodes.h"
#include "screens/dash/home/home_build_notices.h"
#include "screens/dash/home/home_build_offline.h"
#include "screens/dash/home/home_build_subscribe.h"
#include "screens/dash/home/home_hero.h"
#include "screens/dash/home/home_look.h"
#include "screens/dash/home/home_state.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/animation_ticker.h"
#include "components/app_card.h"
#include "components/aurora_background.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/pressable.h"
#include "components/title_control_row.h"
#include "config.h"
#include "screens/dash/purchase/buy_sheet.h"
#include "services/request.h"

#include "platform/localization.h"

#include <QBasicTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Large text (the headline) needs a contrast of 3:1.
constexpr double kLargeTextContrast = 3.0;

QString textColorSheet(const QColor &c) { return QStringLiteral("color:%1;").arg(cssColor(c)); }

// A dot with a soft halo that marks the connection state.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(14, 14); }
    void setColor(const QColor &c) {
        if (c == m_color) return;
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor halo = m_color;
        halo.setAlphaF(0.25f);
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(rect());
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5));
    }

private:
    QColor m_color = Qt::gray;
};


// The hero over its own background, clipped to a card's rounded corners (the landscape
// layouts).
class HeroPanel : public QWidget {
public:
    HeroPanel() {
        setObjectName(QStringLiteral("heroPanel"));
        m_aurora = new AuroraBackground(false, false, this);
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(12, 12, 12, 12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumHeight(140);
    }
    AuroraBackground *aurora() const { return m_aurora; }
    QVBoxLayout *content() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent *e) override {
        QWidget::resizeEvent(e);
        m_aurora->setGeometry(rect());
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 16, 16);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

private:
    AuroraBackground *m_aurora;
    QVBoxLayout *m_layout;
};

class HomeView : public QWidget {
public:
    HomeView(HomePageState *state, QWidget *parent) : QWidget(parent), m_state(state) {
        // The background of the portrait layout fills the whole view behind the content.
        m_aurora = new AuroraBackground(false, false, this);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
        scroll->viewport()->setAutoFillBackground(false);
        // Tab goes to the cards and controls, never to the scrolling frame itself.
        scroll->setFocusPolicy(Qt::NoFocus);
        outer->addWidget(scroll);
        auto *body = new QWidget;
        body->setAutoFillBackground(false);
        scroll->setWidget(body);
        // The content, at most 900 wide on the tablet layout, centred.
        auto *centre = new QHBoxLayout(body);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addStretch(1);
        m_content = new QWidget(body);
        m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        centre->addWidget(m_content, 1000);
        centre->addStretch(1);

        // Header: the application's name and the refresh control.
        m_header = new QWidget(m_content);
        m_header->setObjectName(QStringLiteral("homeHeader"));
        auto *headerColumn = new QVBoxLayout(m_header);
        headerColumn->setContentsMargins(0, 0, 0, 0);
        headerColumn->setSpacing(4);
        auto *header = new QHBoxLayout;
        m_title = homeLabel(m_header, 26, QFont::Bold);
        header->addWidget(m_title);
        header->addStretch(1);
        m_refreshIcon = new HomeIcon(icons::Icon::refresh, 22);
        m_refresh = new Pressable(m_refreshIcon, [this] { platform::spawn(m_state->connection().refreshByUser(), QStringLiteral("[Home] refresh")); });
        header->addWidget(m_refresh);
        headerColumn->addLayout(header);
        m_subtitle = homeLabel(m_header, 13, QFont::Normal, true);
        headerColumn->addWidget(m_subtitle);

        // The connection state.
        auto *conn = new QWidget;
        auto *cv = new QVBoxLayout(conn);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(14);
        m_dot = new StatusDot;
        m_status = homeLabel(conn, 15, QFont::DemiBold);
        m_status->setObjectName(QStringLiteral("connectionStatus"));
        m_address = homeLabel(conn, 12, QFont::Normal, true);
        // The local address goes under the state where both do not fit one line.
        cv->addWidget(new TitleControlRow(m_dot, m_status, m_address, QMargins(), 8));
        // Why the connection does not protect: the hint, or the failure with its retry.
        m_statusNote = homeLabel(conn, 12);
        m_statusNote->setObjectName(QStringLiteral("connectionNote"));
        m_statusNote->setWordWrap(true);
        m_statusNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cv->addWidget(m_statusNote);
        m_startRetry = new QPushButton(conn);
        m_startRetry->setObjectName(QStringLiteral("connectionRetry"));
        m_startRetry->setProperty("kind", QStringLiteral("outlined"));
        m_startRetry->setCursor(Qt::PointingHandCursor);
        connect(m_startRetry, &QPushButton::clicked, this,
                [this] { platform::spawn(m_state->connection().retryConnection(), QStringLiteral("[Home] retry connection")); });
        cv->addWidget(m_startRetry, 0, Qt::AlignLeft);
        m_statusCard = new AppCard(conn, QMargins(16, 16, 16, 16), m_content);

        // The status headline, the two mode tiles, and the chosen node with the node
        // selector.
        m_hero = new HeroText;
        m_heroPanel = new HeroPanel;
        m_heroPanel->setParent(m_content);
        m_connectCard = new ConnectCard(state, m_content);
        m_nodeCard = new NodeCard(state, m_content);

        // The subscription: one card on phones, three on the tablet layout (built when
        // that layout is first used).
        SubscribeActions actions{[this] {
                                     auto *page = qobject_cast<HomePage *>(parentWidget());
                                     if (page && page->onBuy) page->onBuy();
                                 },
                                 [this](const BuyOffer &offer) {
                                     showBuySheet(this, offer.plan, offer.priceFen, offer.periodKey, offer.resetPrice);
                                 }};
        m_subscribeCard = new SubscribeCard(state, actions, m_content);
        m_subscribeActions = actions;
        // The offline banner, shown while the panel cannot be reached.
        m_banner = new OfflineBanner(state, m_content);
        // The notices, shown while there are any.
        m_carousel = new NoticeCarousel(state->notices(), m_content);
        state->notices()->onScreen = [carousel = QPointer<NoticeCarousel>(m_carousel)] {
            return carousel && AnimationTicker::onScreen(carousel);
        };
        arrange(HomeLook::arrangementFor(window()->size()), 1.0);

        connect(state, &HomePageState::changed, this, [this] { scheduleRefresh(); });
        connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this] { scheduleRefresh(); });
        refreshView();
    }

    // How many times the widgets were brought up to date (tests and benchmarks).
    int refreshCount() const { return m_refreshCount; }
    bool refreshPending() const { return m_frame.isActive(); }

    static constexpr int kFrameMs = 16;

    // Asks for one refresh: the first change after a quiet frame is drawn at the next
    // turn of the event loop, later ones are gathered until the frame has passed.
    void scheduleRefresh() {
        m_dirty = true;
        if (!shown() || m_frame.isActive()) return;
        const qint64 since = m_lastRefresh.isValid() ? m_lastRefresh.elapsed() : kFrameMs;
        m_frame.start(int(std::max<qint64>(0, kFrameMs - since)), this);
    }

    void refreshView() {
        m_frame.stop();
        m_dirty = false;
        m_lastRefresh.start();
        ++m_refreshCount;
        const AppTheme &t = AppTheme::current();
        const HomeColors c = HomeColors::of(t);
        const HomePageState &s = *m_state;
        const ConnectionController &connection = s.connection();
        // The configured title, as the window and the tray say it.
        m_title->setText(configOr(QStringLiteral("title"), translate(QStringLiteral("home.title"))));
        m_subtitle->setText(translate(QStringLiteral("home.subtitle")));
        setSheet(m_title, textColorSheet(c.pageText));
        setSheet(m_subtitle, textColorSheet(c.pageMuted));
        setSheet(m_status, textColorSheet(c.cardText));
        setSheet(m_address, textColorSheet(c.cardMuted));
        m_refreshIcon->setColor(t.onSurfaceMuted);

        const bool running = connection.coreRunning();
        QColor dot = c.dotStopped;
        QString statusKey = QStringLiteral("home.disconnected");
        QString note;
        bool failed = false;
        switch (connection.connectionStatus()) {
        case ConnectionController::ConnectionStatus::connected:
            dot = c.dotConnected;
            statusKey = QStringLiteral("home.connected");
            break;
        case ConnectionController::ConnectionStatus::notProtected:
            // The core runs, but nothing sends traffic to it.
            dot = c.dotPending;
            statusKey = QStringLiteral("home.not_protected");
            note = translate(QStringLiteral("home.protection_hint"));
            break;
        case ConnectionController::ConnectionStatus::connecting:
            dot = c.dotPending;
            statusKey = QStringLiteral("home.connecting");
            break;
        case ConnectionController::ConnectionStatus::failed:
            dot = c.dotFailed;
            statusKey = QStringLiteral("home.connect_failed");
            note = connection.startError().value_or(QString());
            failed = true;
            break;
        case ConnectionController::ConnectionStatus::notConnected:
            break;
        }
        m_dot->setColor(dot);
        m_status->setText(translate(statusKey));
        m_statusNote->setText(note);
        m_statusNote->setVisible(!note.isEmpty());
        setSheet(m_statusNote, textColorSheet(failed ? c.cardError : c.cardMuted));
        m_startRetry->setText(translate(QStringLiteral("home.retry")));
        m_startRetry->setVisible(failed);
        m_address->setText(running && connection.inboundPort() > 0
                               ? translate(QStringLiteral("home.local_address"), {QStringLiteral("127.0.0.1:%1").arg(connection.inboundPort())})
                               : QString());

        const HomeLook look = HomeLook::of(t, window()->size());
        const HomeLook::Arrangement arrangement = HomeLook::arrangementFor(window()->size());
        if (arrangement != m_arrangement || look.scale != m_scale) arrange(arrangement, look.scale);
        m_connectCard->refresh(look);
        m_nodeCard->refresh(look);
        m_banner->setVisible(PanelSession::instance().offline());
        m_banner->refresh(look);
        m_carousel->setVisible(!s.notices()->notices().empty());
        m_carousel->refresh(look);

        // The headline and its background: connected while a core runs and the system
        // proxy or enhanced mode sends traffic to it.
        const bool connectedNow = connection.connectionStatus() == ConnectionController::ConnectionStatus::connected;
        m_hero->set(translate(connectedNow ? QStringLiteral("home.connected") : QStringLiteral("home.not_connected")),
                    connectedNow ? AppTheme::legible(HomeLook::green(), t.background, kLargeTextContrast)
                                 : (look.dark ? QColor(255, 255, 255, 235) : QColor(0xFF1A1C1E)),
                    look);
        for (AuroraBackground *aurora : {m_aurora, m_heroPanel->aurora()}) {
            aurora->setLook(t, look.dark);
            aurora->setValues(connectedNow, false);
        }

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        m_subscribeCard->refresh(look, now);
        if (m_tabletCards) m_tabletCards->refresh(look, now);
        updateSpin();
    }

    // Places the components for a window of the given arrangement at scale `scale`. The
    // components stay; only the layout that holds them is built again.
    void arrange(HomeLook::Arrangement arrangement, double scale) {
        m_arrangement = arrangement;
        m_scale = scale;
        m_heroPanel->content()->removeWidget(m_hero);
        delete m_content->layout();
        const int side = int(20 * scale + 0.5);
        const bool portrait = arrangement == HomeLook::Arrangement::portrait;
        const bool tablet = arrangement == HomeLook::Arrangement::landscapeTablet;
        m_aurora->setVisible(portrait);
        m_heroPanel->setVisible(!portrait);
        m_subscribeCard->setVisible(!tablet);
        if (tablet && !m_tabletCards) {
            // Brought up to date at once: no frame shows them empty.
            m_tabletCards = new TabletSubscribeCards(m_state, m_subscribeActions, m_content);
            m_tabletCards->refresh(HomeLook::of(AppTheme::current(), window()->size()), QDateTime::currentSecsSinceEpoch());
        }
        if (m_tabletCards) m_tabletCards->setVisible(tablet);
        m_content->setMaximumWidth(tablet ? 900 : QWIDGETSIZE_MAX);
        // Above the content: the header, the offline banner and the notices, 10 apart and
        // 10 above what follows. A hidden banner or carousel takes no room and leaves no
        // gap (a box layout puts its spacing only between shown items).
        auto top = [this](QVBoxLayout *column, bool gapBelow) {
            auto *stack = new QVBoxLayout;
            stack->setSpacing(10);
            for (QWidget *w : std::initializer_list<QWidget *>{m_header, m_banner, m_carousel}) stack->addWidget(w);
            column->addLayout(stack);
            if (gapBelow) column->addSpacing(10);
        };
        auto heroPanel = [this] {
            m_heroPanel->content()->addWidget(m_hero);
            return m_heroPanel;
        };
        if (portrait) {
            auto *col = new QVBoxLayout(m_content);
            col->setContentsMargins(side, 10, side, 84);
            col->setSpacing(0);
            col->addSpacing(22);
            top(col, true);
            col->addStretch(2);
            col->addSpacing(12);
            col->addWidget(m_hero);
            col->addSpacing(12);
            col->addStretch(3);
            for (QWidget *w : std::initializer_list<QWidget *>{m_statusCard, m_connectCard, m_nodeCard}) {
                col->addWidget(w);
                col->addSpacing(10);
            }
            col->addWidget(m_subscribeCard);
            col->activate();
            return;
        }
        auto *outer = new QVBoxLayout(m_content);
        outer->setContentsMargins(side, 10, side, 84);
        outer->setSpacing(0);
        // The phone's height is short: its header stands in the left column.
        if (tablet) top(outer, true);
        auto *row = new QHBoxLayout;
        row->setSpacing(tablet ? 16 : 12);
        outer->addLayout(row, 1);
        auto *left = new QVBoxLayout;
        left->setSpacing(10);
        auto *right = new QVBoxLayout;
        right->setSpacing(10);
        // The column's own spacing stands between the notices and the hero panel.
        if (!tablet) top(left, false);
        left->addWidget(heroPanel(), 1);
        if (tablet) {
            for (QWidget *w : std::initializer_list<QWidget *>{m_statusCard, m_connectCard, m_nodeCard}) left->addWidget(w);
            right->addWidget(m_tabletCards, 1);
            row->addLayout(left, 3);
            row->addLayout(right, 2);
        } else {
            for (QWidget *w : std::initializer_list<QWidget *>{m_statusCard, m_connectCard, m_nodeCard}) right->addWidget(w);
            right->addWidget(m_subscribeCard, 1);
            row->addLayout(left, 1);
            row->addLayout(right, 1);
        }
        m_content->layout()->activate();
    }

    // The refresh icon's rotation runs only while a refetch runs and the view is shown.
    bool spinning() const { return m_spin.isActive(); }

protected:
    void timerEvent(QTimerEvent *e) override {
        if (e->timerId() == m_frame.timerId()) {
            refreshView();
        } else if (e->timerId() == m_spin.timerId()) {
            m_angle = std::fmod(m_angle + 360.0 * kFrameMs / 700, 360.0);
            m_refreshIcon->setAngle(m_angle);
        }
    }
    void showEvent(QShowEvent *e) override {
        QWidget::showEvent(e);
        if (m_dirty) refreshView();
        else updateSpin();
    }
    void hideEvent(QHideEvent *e) override {
        QWidget::hideEvent(e);
        m_frame.stop();
        updateSpin();
    }
    void resizeEvent(QResizeEvent *e) override {
        QWidget::resizeEvent(e);
        // The components grow with the window's shortest side.
        m_aurora->setGeometry(rect());
        // A new arrangement is laid out at once, so no frame shows the old one stretched.
        const HomeLook::Arrangement arrangement = HomeLook::arrangementFor(window()->size());
        const double scale = HomeLook::scaleFor(window()->size());
        if (arrangement != m_arrangement || scale != m_scale) {
            arrange(arrangement, scale);
            scheduleRefresh();
        }
    }
    void paintEvent(QPaintEvent *) override {
        // The page colour under the landscape layouts (the portrait one has its
        // background over it).
        QPainter p(this);
        p.fillRect(rect(), AppTheme::current().background);
    }
    void changeEvent(QEvent *e) override {
        QWidget::changeEvent(e);
        // A theme change restyles every widget; the view's own restyling waits until
        // that pass is over.
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) scheduleRefresh();
    }

private:
    // On screen: visible, and its window not minimised.
    static void setSheet(QWidget *w, const QString &sheet) {
        if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
    }
    bool shown() const { return AnimationTicker::onScreen(this); }
    void updateSpin() {
        const bool want = m_state->connection().refreshSpinning() && shown();
        if (want && !m_spin.isActive()) {
            m_spin.start(kFrameMs, this);
        } else if (!want && m_spin.isActive()) {
            m_spin.stop();
            m_angle = 0;
            m_refreshIcon->setAngle(0);
        }
    }
    HomePageState *m_state;
    QLabel *m_title;
    QLabel *m_subtitle;
    Pressable *m_refresh;
    HomeIcon *m_refreshIcon;
    StatusDot *m_dot;
    QLabel *m_status;
    QLabel *m_statusNote;
    QPushButton *m_startRetry;
    QLabel *m_address;
    QWidget *m_content;
    QWidget *m_header;
    AppCard *m_statusCard;
    AuroraBackground *m_aurora;
    HeroText *m_hero;
    HeroPanel *m_heroPanel;
    NoticeCarousel *m_carousel;
    OfflineBanner *m_banner;
    TabletSubscribeCards *m_tabletCards = nullptr;
    SubscribeActions m_subscribeActions;
    HomeLook::Arrangement m_arrangement = HomeLook::Arrangement::portrait;
    ConnectCard *m_connectCard;
    NodeCard *m_nodeCard;
    SubscribeCard *m_subscribeCard;
    QBasicTimer m_frame;
    QBasicTimer m_spin;
    QElapsedTimer m_lastRefresh;
    bool m_dirty = false;
    int m_refreshCount = 0;
    double m_angle = 0;
    double m_scale = 1.0;
};

} // namespace

QWidget *createHomeView(HomePageState *state, QWidget *parent) { return new HomeView(state, parent); }

int HomePage::viewRefreshCount() const { return static_cast<const HomeView *>(m_view)->refreshCount(); }

bool HomePage::viewRefreshPending() const { return static_cast<const HomeView *>(m_view)->refreshPending(); }

bool HomePage::viewAnimating() const { return static_cast<const HomeView *>(m_view)->spinning(); }

QCoro::Task<bool> offerHelperInstall(QPointer<QWidget> context) {
    if (!context) co_return false;
    auto *sheet = new BottomSheetWrapper({}, false);
    auto *title = homeLabel(sheet, 18, QFont::Bold);
    title->setText(translate(QStringLiteral("home.install_service_title")));
    auto *text = homeLabel(sheet, 14, QFont::Normal, true);
    text->setWordWrap(true);
    text->setText(translate(QStringLiteral("home.install_service_body")));
    auto *confirm = new QPushButton(translate(QStringLiteral("home.install_service_confirm")), sheet);
    confirm->setProperty("kind", QStringLiteral("filled"));
    auto *skip = new QPushButton(translate(QStringLiteral("home.install_service_skip")), sheet);
    skip->setProperty("kind", QStringLiteral("outlined"));
    QObject::connect(confirm, &QPushButton::clicked, confirm, [confirm] { closeSheet(confirm, true); });
    QObject::connect(skip, &QPushButton::clicked, skip, [skip] { closeSheet(skip, false); });
    for (QWidget *w : std::initializer_list<QWidget *>{title, text, confirm, skip}) sheet->addChild(w);
    const nlohmann::json answer = co_await showAppBottomSheet(context, sheet);
    co_return answer.is_boolean() && answer.get<bool>();
}
