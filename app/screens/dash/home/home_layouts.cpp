// The home tab's view: the connection card (state, chosen node, the two mode tiles,
// the local address) and the subscription summary. The view keeps its widgets and
// updates them from the state's fields, at most once per frame however many fields
// change, and not at all while it is hidden.

#include "screens/dash/home/home_page.h"

#include "screens/dash/home/home_colors.h"
#include "screens/dash/home/home_state.h"

#include "app_theme.h"
#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/pressable.h"
#include "components/rate_chip.h"
#include "components/settings_tiles.h"
#include "models/traffic_utils.h"

#include "platform/localization.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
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

enum class TileIcon { globe, shield, refresh, chevron };

void paintTileIcon(QPainter &p, TileIcon icon, const QRectF &box, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, std::max(1.6, box.width() / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF b = box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1);
    switch (icon) {
    case TileIcon::globe: {
        p.drawEllipse(b);
        p.drawEllipse(QRectF(b.center().x() - b.width() * 0.22, b.top(), b.width() * 0.44, b.height()));
        p.drawLine(QPointF(b.left(), b.center().y()), QPointF(b.right(), b.center().y()));
        break;
    }
    case TileIcon::shield: {
        QPainterPath path;
        path.moveTo(b.center().x(), b.top());
        path.lineTo(b.right(), b.top() + b.height() * 0.18);
        path.cubicTo(b.right(), b.top() + b.height() * 0.65, b.center().x() + b.width() * 0.2, b.bottom() - b.height() * 0.08,
                     b.center().x(), b.bottom());
        path.cubicTo(b.center().x() - b.width() * 0.2, b.bottom() - b.height() * 0.08, b.left(), b.top() + b.height() * 0.65,
                     b.left(), b.top() + b.height() * 0.18);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(b.left() + b.width() * 0.33, b.center().y()), QPointF(b.center().x() - b.width() * 0.03, b.center().y() + b.height() * 0.16));
        p.drawLine(QPointF(b.center().x() - b.width() * 0.03, b.center().y() + b.height() * 0.16),
                   QPointF(b.right() - b.width() * 0.28, b.center().y() - b.height() * 0.14));
        break;
    }
    case TileIcon::refresh: {
        p.drawArc(b, 40 * 16, 280 * 16);
        const QPointF tip(b.center().x() + b.width() / 2 * std::cos(40 * M_PI / 180), b.center().y() - b.height() / 2 * std::sin(40 * M_PI / 180));
        p.drawLine(tip, tip + QPointF(-b.width() * 0.3, -b.height() * 0.02));
        p.drawLine(tip, tip + QPointF(b.width() * 0.02, -b.height() * 0.3));
        break;
    }
    case TileIcon::chevron: {
        p.drawLine(QPointF(b.left() + b.width() * 0.35, b.top() + b.height() * 0.2), QPointF(b.left() + b.width() * 0.65, b.center().y()));
        p.drawLine(QPointF(b.left() + b.width() * 0.65, b.center().y()), QPointF(b.left() + b.width() * 0.35, b.bottom() - b.height() * 0.2));
        break;
    }
    }
    p.restore();
}

class IconWidget : public QWidget {
public:
    IconWidget(TileIcon icon, int size, QWidget *parent = nullptr) : QWidget(parent), m_icon(icon) {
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
        paintTileIcon(p, m_icon, QRectF(rect()), m_color.isValid() ? m_color : AppTheme::current().onSurfaceMuted);
    }

private:
    TileIcon m_icon;
    QColor m_color;
    double m_angle = 0;
};

// One mode tile: an icon badge, the mode's name and its state; tinted while on.
class ModeTile : public QWidget {
public:
    ModeTile(TileIcon icon, QWidget *parent = nullptr) : QWidget(parent), m_icon(icon) {
        setMinimumHeight(96);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(QString title, QString state, bool on, bool usable, bool busy) {
        m_title = std::move(title);
        m_state = std::move(state);
        m_on = on;
        m_usable = usable;
        m_busy = busy;
        update();
    }
    bool isOn() const { return m_on; }
    QSize sizeHint() const override { return QSize(160, 96); }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = AppTheme::current();
        const HomeColors c = HomeColors::of(t);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        // An unusable tile is faded over the card; its texts stay readable.
        const bool faded = !m_usable && !m_on;
        const QColor bg = m_on ? c.tileOn : (faded ? c.tileDisabled : c.tileOff);
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(r, 16, 16);
        const QColor fg = m_on ? c.tileOnText : (faded ? c.tileDisabledText : c.tileOffText);
        const QColor muted = m_on ? c.tileOnText : (faded ? c.tileDisabledMuted : c.tileOffMuted);
        // Icon badge.
        const QRectF badge(r.left() + 14, r.top() + 14, 32, 32);
        QColor badgeBg = m_on ? c.tileOnText : t.primary;
        badgeBg.setAlphaF(m_on ? 0.22f : (faded ? 0.08f : 0.14f));
        p.setBrush(badgeBg);
        p.drawEllipse(badge);
        QColor icon = m_on ? c.tileOnText : t.primary;
        if (faded) icon.setAlphaF(0.5f);
        paintTileIcon(p, m_icon, badge.adjusted(7, 7, -7, -7), icon);
        // Switch knob at the top right.
        const QRectF track(r.right() - 14 - 34, r.top() + 20, 34, 20);
        QColor trackColor = m_on ? c.tileOnText : t.outline;
        trackColor.setAlphaF(m_on ? 0.75f : 0.55f);
        p.setBrush(trackColor);
        p.drawRoundedRect(track, 10, 10);
        p.setBrush(QColor(Qt::white));
        const double kx = m_on ? track.right() - 18 : track.left() + 2;
        p.drawEllipse(QRectF(kx, track.top() + 2, 16, 16));
        // Texts.
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(fg);
        const QRectF titleBox(r.left() + 14, r.top() + 52, r.width() - 28, 20);
        p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(m_title, Qt::ElideRight, int(titleBox.width())));
        f.setPixelSize(12);
        f.setWeight(QFont::Normal);
        p.setFont(f);
        p.setPen(muted);
        p.drawText(QRectF(r.left() + 14, r.top() + 72, r.width() - 28, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   m_busy ? translate(QStringLiteral("home.switching")) : m_state);
    }

private:
    TileIcon m_icon;
    QString m_title;
    QString m_state;
    bool m_on = false;
    bool m_usable = false;
    bool m_busy = false;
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
        m_refreshIcon = new IconWidget(TileIcon::refresh, 22);
        m_refresh = new Pressable(m_refreshIcon, [this] { platform::spawn(m_state->fetchSubscribe(), QStringLiteral("[Home] refresh")); });
        header->addWidget(m_refresh);
        col->addLayout(header);
        m_subtitle = label(body, 13, QFont::Normal, true);
        col->addWidget(m_subtitle);

        // The connection card.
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

        // The chosen node.
        auto *nodeBox = new QWidget;
        nodeBox->setObjectName(QStringLiteral("nodeBox"));
        auto *nh = new QHBoxLayout(nodeBox);
        nh->setContentsMargins(14, 12, 10, 12);
        nh->setSpacing(10);
        auto *nodeTexts = new QVBoxLayout;
        nodeTexts->setSpacing(2);
        m_nodeCaption = label(nodeBox, 12, QFont::Normal, true);
        nodeTexts->addWidget(m_nodeCaption);
        auto *nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        m_nodeName = label(nodeBox, 18, QFont::DemiBold);
        m_nodeName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        nameRow->addWidget(m_nodeName, 1);
        m_rateChip = new RateChip(QString(), 10.5);
        m_rateChip->hide();
        nameRow->addWidget(m_rateChip);
        nodeTexts->addLayout(nameRow);
        nh->addLayout(nodeTexts, 1);
        m_latency = label(nodeBox, 13, QFont::DemiBold);
        nh->addWidget(m_latency);
        m_chevron = new IconWidget(TileIcon::chevron, 18);
        nh->addWidget(m_chevron);
        m_nodeBox = nodeBox;
        m_nodePress = new Pressable(nodeBox, [this] { openNodePicker(); });
        cv->addWidget(m_nodePress);

        // The two mode tiles.
        auto *tiles = new QHBoxLayout;
        tiles->setSpacing(12);
        m_proxyTile = new ModeTile(TileIcon::globe);
        m_tunTile = new ModeTile(TileIcon::shield);
        m_proxyPress = new Pressable(m_proxyTile, [this] {
            if (m_state->coreRunning()) platform::spawn(m_state->toggleHttpProxy(), QStringLiteral("[Home] system proxy"));
        });
        m_tunPress = new Pressable(m_tunTile, [this] {
            if (m_state->coreRunning()) platform::spawn(m_state->toggleTunMode(), QStringLiteral("[Home] enhanced mode"));
        });
        tiles->addWidget(m_proxyPress, 1);
        tiles->addWidget(m_tunPress, 1);
        cv->addLayout(tiles);
        col->addWidget(new AppCard(conn, QMargins(16, 16, 16, 16)));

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
        setSheet(m_nodeBox, QStringLiteral("#nodeBox { background: %1; border-radius: 14px; }").arg(css(c.nodeBox)));
        setSheet(m_nodeCaption, textColorSheet(c.nodeMuted));
        setSheet(m_nodeName, textColorSheet(c.nodeText));
        for (QLabel *l : {m_status, m_plan}) setSheet(l, textColorSheet(c.cardText));
        for (QLabel *l : {m_address, m_expiry, m_traffic}) setSheet(l, textColorSheet(c.cardMuted));
        setSheet(m_errorText, textColorSheet(c.cardError));
        m_rateChip->setSurface(c.nodeBox);
        m_refreshIcon->setColor(t.onSurfaceMuted);
        m_chevron->setColor(t.outline);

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

        m_nodeCaption->setText(translate(QStringLiteral("home.current_node")));
        const QString node = s.currentNode().value_or(QString());
        m_nodeName->setText(node.isEmpty() ? translate(QStringLiteral("home.no_node")) : node);
        m_nodeName->setToolTip(node);
        QString latencyText;
        QColor latencyColor = c.nodeMuted;
        if (!node.isEmpty()) {
            auto it = s.nodeLatency().find(node);
            if (it != s.nodeLatency().end() && it->second) {
                latencyText = QStringLiteral("%1 ms").arg(*it->second);
                latencyColor = *it->second < 300 ? c.latencyGood : (*it->second < 800 ? c.latencyFair : c.latencyPoor);
            } else if (s.latencyLoading()) {
                latencyText = QStringLiteral("…");
            }
        }
        m_latency->setText(latencyText);
        setSheet(m_latency, textColorSheet(latencyColor));
        // The rate of the chosen node, when it has one.
        const QString rate = node.isEmpty() ? QString() : s.nodeRates().value(node);
        m_rateChip->setLabel(rate);
        m_rateChip->setVisible(!rate.isEmpty());
        m_nodePress->setOnTap(running && !s.allNodes().isEmpty() ? std::function<void()>([this] { openNodePicker(); })
                                                                  : std::function<void()>());

        const QString on = translate(QStringLiteral("home.mode_on"));
        const QString off = translate(QStringLiteral("home.mode_off"));
        m_proxyTile->set(translate(QStringLiteral("home.system_proxy")), s.httpProxyEnabled() ? on : off,
                         s.httpProxyEnabled(), running, false);
        m_tunTile->set(translate(QStringLiteral("home.tun_mode")), s.tunMode() ? on : off, s.tunMode(), running,
                       s.tunToggling());
        m_proxyPress->setTapEnabled(running);
        m_tunPress->setTapEnabled(running && !s.tunToggling());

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
    void changeEvent(QEvent *e) override {
        QWidget::changeEvent(e);
        // A theme change restyles every widget; the view's own restyling waits until
        // that pass is over.
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) scheduleRefresh();
    }

private:
    static void setSheet(QWidget *w, const QString &sheet) {
        if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
    }
    // On screen: visible, and its window not minimised.
    bool shown() const { return isVisible() && !(window()->windowState() & Qt::WindowMinimized); }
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
    void openNodePicker() {
        const QStringList all = m_state->allNodes();
        if (all.isEmpty()) return;
        QPointer<HomePageState> state(m_state);
        auto *sheet = new BottomSheetWrapper({}, false);
        auto *title = label(sheet, 17, QFont::DemiBold);
        title->setText(translate(QStringLiteral("home.choose_node")));
        sheet->addChild(title);
        const QString current = m_state->currentNode().value_or(QString());
        for (const QString &tag : all) {
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(4, 10, 4, 10);
            auto *name = label(row, 14, tag == current ? QFont::DemiBold : QFont::Normal);
            name->setText(tag);
            h->addWidget(name, 1);
            auto it = m_state->nodeLatency().find(tag);
            if (it != m_state->nodeLatency().end() && it->second) {
                auto *ms = label(row, 12, QFont::Normal, true);
                ms->setText(QStringLiteral("%1 ms").arg(*it->second));
                h->addWidget(ms);
            }
            auto *press = new Pressable(row);
            press->setOnTap([press, tag] { closeSheet(press, nlohmann::json(tag.toStdString())); });
            sheet->addChild(press);
        }
        auto run = [](QPointer<HomePageState> state, QWidget *context, BottomSheetWrapper *sheet) -> QCoro::Task<void> {
            const nlohmann::json chosen = co_await showAppBottomSheet(context, sheet);
            if (!state || !state->isLive() || !chosen.is_string()) co_return;
            co_await state->selectNode(QString::fromStdString(chosen.get<std::string>()));
        };
        platform::spawn(run(state, this, sheet), QStringLiteral("[Home] node picker"));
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
    QWidget *m_nodeBox;
    Pressable *m_nodePress;
    QLabel *m_nodeCaption;
    QLabel *m_nodeName;
    RateChip *m_rateChip;
    QLabel *m_latency;
    IconWidget *m_chevron;
    ModeTile *m_proxyTile;
    ModeTile *m_tunTile;
    Pressable *m_proxyPress;
    Pressable *m_tunPress;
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
