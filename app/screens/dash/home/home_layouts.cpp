// The home tab's view: the connection state with the local address, the connection
// card's two mode tiles, the node card with its selector sheet (home_build_connect,
// home_build_nodes) and the subscription summary. The view keeps its widgets and
// updates them from the state's fields, at most once per frame however many fields
// change, and not at all while it is hidden.

#include "screens/dash/home/home_page.h"

#include "screens/dash/home/home_colors.h"
#include "screens/dash/home/home_build_connect.h"
#include "screens/dash/home/home_build_nodes.h"
#include "screens/dash/home/home_look.h"
#include "screens/dash/home/home_state.h"

#include "app_theme.h"
#include "components/activity_spinner.h"
#include "components/animation_ticker.h"
#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/pressable.h"
#include "models/traffic_utils.h"

#include "platform/localization.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString css(const QColor &c) { return c.name(QColor::HexArgb); }

QString textColorSheet(const QColor &c) { return QStringLiteral("color:%1;").arg(css(c)); }

// A dot with a soft halo that marks the connection state.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(14, 14); }
    void setColor(const QColor &c) {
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

class IconWidget : public QWidget {
public:
    IconWidget(icons::Icon icon, int size, QWidget *parent = nullptr) : QWidget(parent), m_icon(icon) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setColor(const QColor &c) {
        m_color = c;
        update();
    }
    void setAngle(double a) {
        m_angle = a;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_angle);
        p.translate(-width() / 2.0, -height() / 2.0);
        icons::paint(p, m_icon, QRectF(rect()), m_color.isValid() ? m_color : AppTheme::current().onSurfaceMuted);
    }

private:
    icons::Icon m_icon;
    QColor m_color;
    double m_angle = 0;
};

// The traffic used as a thin rounded bar.
class UsageBar : public QWidget {
public:
    explicit UsageBar(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(8); }
    void setValue(double v) {
        m_value = std::clamp(v, 0.0, 1.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor track = t.primary;
        track.setAlphaF(t.dark ? 0.20f : 0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(rect(), 4, 4);
        if (m_value <= 0) return;
        p.setBrush(m_value >= 0.9 ? t.error : t.primary);
        p.drawRoundedRect(QRectF(0, 0, std::max(8.0, width() * m_value), height()), 4, 4);
    }

private:
    double m_value = 0;
};

QLabel *label(QWidget *parent, int px, int weight = QFont::Normal, bool muted = false) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    if (muted) l->setProperty("muted", true);
    return l;
}

class HomeView : public QWidget {
public:
    HomeView(HomePageState *state, QWidget *parent) : QWidget(parent), m_state(state) {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        outer->addWidget(scroll);
        auto *body = new QWidget;
        body->setProperty("page", true);
        scroll->setWidget(body);
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(18, 18, 18, 110); // room for the floating tab bar
        col->setSpacing(14);

        // Header: the application's name and the refresh control.
        auto *header = new QHBoxLayout;
        m_title = label(body, 26, QFont::Bold);
        header->addWidget(m_title);
        header->addStretch(1);
        m_refreshIcon = new IconWidget(icons::Icon::refresh, 22);
        m_refresh = new Pressable(m_refreshIcon, [this] { platform::spawn(m_state->fetchSubscribe(), QStringLiteral("[Home] refresh")); });
        header->addWidget(m_refresh);
        col->addLayout(header);
        m_subtitle = label(body, 13, QFont::Normal, true);
        col->addWidget(m_subtitle);

        // The connection state.
        auto *conn = new QWidget;
        auto *cv = new QVBoxLayout(conn);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(14);
        auto *statusRow = new QHBoxLayout;
        statusRow->setSpacing(8);
        m_dot = new StatusDot;
        statusRow->addWidget(m_dot);
        m_status = label(conn, 15, QFont::DemiBold);
        m_status->setObjectName(QStringLiteral("connectionStatus"));
        statusRow->addWidget(m_status);
        statusRow->addStretch(1);
        m_address = label(conn, 12, QFont::Normal, true);
        statusRow->addWidget(m_address);
        cv->addLayout(statusRow);
        // Why the connection does not protect: the hint, or the failure with its retry.
        m_statusNote = label(conn, 12);
        m_statusNote->setObjectName(QStringLiteral("connectionNote"));
        m_statusNote->setWordWrap(true);
        m_statusNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cv->addWidget(m_statusNote);
        m_startRetry = new QPushButton(conn);
        m_startRetry->setObjectName(QStringLiteral("connectionRetry"));
        m_startRetry->setProperty("kind", QStringLiteral("outlined"));
        m_startRetry->setCursor(Qt::PointingHandCursor);
        connect(m_startRetry, &QPushButton::clicked, this,
                [this] { platform::spawn(m_state->retryConnection(), QStringLiteral("[Home] retry connection")); });
        cv->addWidget(m_startRetry, 0, Qt::AlignLeft);
        col->addWidget(new AppCard(conn, QMargins(16, 16, 16, 16)));

        // The two mode tiles, and the chosen node with the node selector.
        m_connectCard = new ConnectCard(state);
        col->addWidget(m_connectCard);
        m_nodeCard = new NodeCard(state);
        col->addWidget(m_nodeCard);

        // The subscription summary.
        auto *sub = new QWidget;
        auto *sv = new QVBoxLayout(sub);
        sv->setContentsMargins(0, 0, 0, 0);
        sv->setSpacing(8);
        auto *planRow = new QHBoxLayout;
        m_plan = label(sub, 16, QFont::DemiBold);
        planRow->addWidget(m_plan, 1);
        m_spinner = new ActivitySpinner(AppTheme::current().primary, 18);
        planRow->addWidget(m_spinner);
        sv->addLayout(planRow);
        m_expiry = label(sub, 12, QFont::Normal, true);
        sv->addWidget(m_expiry);
        m_usage = new UsageBar;
        sv->addWidget(m_usage);
        m_traffic = label(sub, 12, QFont::Normal, true);
        sv->addWidget(m_traffic);
        m_errorText = label(sub, 13);
        m_errorText->setWordWrap(true);
        sv->addWidget(m_errorText);
        m_retry = new QPushButton(sub);
        m_retry->setProperty("kind", QStringLiteral("outlined"));
        m_retry->setCursor(Qt::PointingHandCursor);
        connect(m_retry, &QPushButton::clicked, this, [this] { platform::spawn(m_state->fetchSubscribe(), QStringLiteral("[Home] retry")); });
        sv->addWidget(m_retry, 0, Qt::AlignLeft);
        col->addWidget(new AppCard(sub, QMargins(16, 16, 16, 16)));
        col->addStretch(1);

        connect(state, &HomePageState::changed, this, [this] { scheduleRefresh(); });
        connect(&platform::Localization::instance(), &platform::Localization::localeChanged, this, [this] { scheduleRefresh(); });
        refreshView();
    }

    // How many times the widgets were brought up to date (tests and benchmarks).
    int refreshCount() const { return m_refreshCount; }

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
        m_title->setText(translate(QStringLiteral("home.title")));
        m_subtitle->setText(translate(QStringLiteral("home.subtitle")));
        setSheet(m_title, textColorSheet(c.pageText));
        setSheet(m_subtitle, textColorSheet(c.pageMuted));
        for (QLabel *l : {m_status, m_plan}) setSheet(l, textColorSheet(c.cardText));
        for (QLabel *l : {m_address, m_expiry, m_traffic}) setSheet(l, textColorSheet(c.cardMuted));
        setSheet(m_errorText, textColorSheet(c.cardError));
        m_refreshIcon->setColor(t.onSurfaceMuted);

        const bool running = s.coreRunning();
        QColor dot = c.dotStopped;
        QString statusKey = QStringLiteral("home.disconnected");
        QString note;
        bool failed = false;
        switch (s.connectionStatus()) {
        case HomePageState::ConnectionStatus::connected:
            dot = c.dotConnected;
            statusKey = QStringLiteral("home.connected");
            break;
        case HomePageState::ConnectionStatus::notProtected:
            // The core runs, but nothing sends traffic to it.
            dot = c.dotPending;
            statusKey = QStringLiteral("home.not_protected");
            note = translate(QStringLiteral("home.protection_hint"));
            break;
        case HomePageState::ConnectionStatus::connecting:
            dot = c.dotPending;
            statusKey = QStringLiteral("home.connecting");
            break;
        case HomePageState::ConnectionStatus::failed:
            dot = c.dotFailed;
            statusKey = QStringLiteral("home.connect_failed");
            note = s.startError().value_or(QString());
            failed = true;
            break;
        case HomePageState::ConnectionStatus::notConnected:
            break;
        }
        m_dot->setColor(dot);
        m_status->setText(translate(statusKey));
        m_statusNote->setText(note);
        m_statusNote->setVisible(!note.isEmpty());
        setSheet(m_statusNote, textColorSheet(failed ? c.cardError : c.cardMuted));
        m_startRetry->setText(translate(QStringLiteral("home.retry")));
        m_startRetry->setVisible(failed);
        m_address->setText(running && s.inboundPort() > 0
                               ? translate(QStringLiteral("home.local_address"), {QStringLiteral("127.0.0.1:%1").arg(s.inboundPort())})
                               : QString());

        const HomeLook look = HomeLook::of(t, window()->size());
        m_scale = look.scale;
        m_connectCard->refresh(look);
        m_nodeCard->refresh(look);

        // Subscription.
        m_spinner->setVisible(s.loading());
        const bool hasSub = s.subscribe().has_value();
        const bool showError = !hasSub && s.error().has_value();
        m_errorText->setVisible(showError);
        m_retry->setVisible(showError);
        m_errorText->setText(s.error().value_or(QString()));
        m_retry->setText(translate(QStringLiteral("home.retry")));
        m_usage->setVisible(hasSub);
        m_traffic->setVisible(hasSub);
        m_expiry->setVisible(hasSub || s.loading());
        if (hasSub) {
            const SubscribeData &d = *s.subscribe();
            const QString planName = d.plan && !d.plan->name.isEmpty() ? d.plan->name : translate(QStringLiteral("home.subscription"));
            m_plan->setText(d.planId ? planName : translate(QStringLiteral("home.no_plan")));
            m_expiry->setText(d.expiredAt ? translate(QStringLiteral("home.expires_at"), {d.expiredAtFormatted().value_or(QString()).left(10)})
                                          : translate(QStringLiteral("home.never_expires")));
            m_usage->setValue(d.usagePercent());
            m_traffic->setText(translate(QStringLiteral("home.traffic_used"),
                                         {formatTraffic(d.u + d.d), formatTraffic(d.transferEnable)}));
        } else {
            m_plan->setText(translate(QStringLiteral("home.subscription")));
            m_expiry->setText(s.loading() ? translate(QStringLiteral("home.loading")) : QString());
        }
        updateSpin();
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
        if (HomeLook::scaleFor(window()->size()) != m_scale) scheduleRefresh();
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
        const bool want = m_state->refreshSpinning() && shown();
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
    IconWidget *m_refreshIcon;
    StatusDot *m_dot;
    QLabel *m_status;
    QLabel *m_statusNote;
    QPushButton *m_startRetry;
    QLabel *m_address;
    ConnectCard *m_connectCard;
    NodeCard *m_nodeCard;
    QLabel *m_plan;
    ActivitySpinner *m_spinner;
    QLabel *m_expiry;
    UsageBar *m_usage;
    QLabel *m_traffic;
    QLabel *m_errorText;
    QPushButton *m_retry;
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

bool HomePage::viewAnimating() const { return static_cast<const HomeView *>(m_view)->spinning(); }

QCoro::Task<bool> offerHelperInstall(QPointer<QWidget> context) {
    if (!context) co_return false;
    auto *sheet = new BottomSheetWrapper({}, false);
    auto *title = label(sheet, 18, QFont::Bold);
    title->setText(translate(QStringLiteral("home.install_service_title")));
    auto *text = label(sheet, 14, QFont::Normal, true);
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
