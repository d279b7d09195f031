/*
 * Shows which node the connection uses and lets the user pick another. A refresh reduces the
 * connection's state to a model, pushes it into the spinner, the signal bars and the tap wrapper,
 * and redraws the face if something it shows has changed. The face holds no copy of the model or
 * look but reads the card's, so these must be stored before it is placed or painted. A tap starts
 * a coroutine that waits for the selector sheet and passes the picked name to the connection.
 */
#include "screens/dash/home/home_build_nodes.h"

#include "screens/dash/home/home_state.h"
#include "screens/dash/home/node_selector_sheet.h"

#include "components/activity_spinner.h"
#include "components/app_card.h"
#include "components/icons.h"
#include "components/pressable.h"
#include "components/signal_bars.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"

#include <QPainter>
#include <QVBoxLayout>

NodeCardModel nodeCardModel(const HomePageState &state) {
    const ConnectionController &s = state.connection();
    const bool notRunning = !s.coreRunning();
    // The core is up but has no members yet. This cannot hold together with notRunning, and it
    // turns on the spinner, hides the bars and blocks taps.
    const bool waiting = s.coreRunning() && s.allNodes().isEmpty();
    // No chosen node becomes an empty string, which ends at the auto-select text below.
    const QString current = s.currentNode().value_or(QString());

    // The main text: the first condition that holds.
    QString main;
    // The order is the priority: a loaded subscription without a plan wins even while the core
    // runs. A subscription that is not there at all does not count as one without a plan.
    if (s.subscribe() && !s.subscribe()->planId) main = translate(QStringLiteral("home.no_subscription"));
    else if (notRunning && s.loading()) main = translate(QStringLiteral("home.starting"));
    else if (notRunning && s.noServers()) main = translate(QStringLiteral("home.no_servers"));
    else if (notRunning) main = translate(QStringLiteral("home.preparing"));
    else if (waiting) main = translate(QStringLiteral("home.fetching_nodes"));
    else if (!current.isEmpty()) main = current;
    else main = translate(QStringLiteral("home.auto_select"));

    // A group tag is chosen and has picked another node: both are shown.
    const QString member = s.groupNows().value(current);
    // If "Auto" is chosen and its group now uses "Node 3", the card reads "Auto" above "Node 3".
    // With no member, or one equal to the chosen name, the caption stands above the main text
    // instead.
    const bool showMember = !notRunning && !waiting && !member.isEmpty() && member != current;

    NodeCardModel m;
    m.firstLine = showMember ? current : translate(QStringLiteral("home.node_line"));
    m.secondLine = showMember ? member : main;
    m.secondMuted = notRunning;
    m.icon = waiting ? NodeCardModel::Icon::spinner : (notRunning ? NodeCardModel::Icon::globeMuted : NodeCardModel::Icon::globe);
    m.showBars = s.coreRunning() && !waiting;
    // The delay belongs to the node named on the second line when a member is shown, else to the
    // chosen one. Without an entry the latency stays unset.
    const auto it = s.nodeLatency().find(showMember ? member : current);
    if (it != s.nodeLatency().end()) m.latency = it->second;
    m.latencyLoading = s.latencyLoading();
    m.enabled = s.coreRunning() && !waiting;
    return m;
}

// ---------------------------------------------------------------- the card

// The icon box, the two lines and the chevron are drawn; the spinner and the bars are
// child widgets with animations of their own.
class NodeCard::Face : public QWidget {
public:
    Face(NodeCard *card) : m_card(card) { setAttribute(Qt::WA_TranslucentBackground); }

    QSize sizeHint() const override {
        const HomeLook &look = m_card->m_look;
        return QSize(look.ipx(300), int(std::max(look.px(kIconBox), lines().height())));
    }
    QSize minimumSizeHint() const override { return QSize(m_card->m_look.ipx(160), sizeHint().height()); }

    // The spinner and bars are in no layout, so they are placed by hand: on each resize, and after
    // a refresh that may have changed their sizes.
    void place() {
        const HomeLook &look = m_card->m_look;
        const double box = look.px(kIconBox);
        const QSize spin = m_card->m_spinner->size();
        // Centred in the icon box: a spinner of 22 in a box of 40 starts at 9.
        m_card->m_spinner->move(int((box - spin.width()) / 2), int((height() - spin.height()) / 2));
        const QSize bars = m_card->m_bars->size();
        // Counted from the right edge: in a width of 300, with a chevron of 16, a gap of 8 and
        // bars 20 wide, the bars start at 256.
        m_card->m_bars->move(int(width() - chevronWidth() - look.px(8) - bars.width()), (height() - bars.height()) / 2);
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void paintEvent(QPaintEvent *) override {
        const HomeLook &look = m_card->m_look;
        const NodeCardModel &m = m_card->m_model;
        const AppTheme &t = look.scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double box = look.px(kIconBox);
        const QRectF iconBox(0, (height() - box) / 2, box, box);
        // While the spinner shows, its child widget takes this spot and no icon box is painted
        // under it.
        if (m.icon != NodeCardModel::Icon::spinner) {
            const bool muted = m.icon == NodeCardModel::Icon::globeMuted;
            QColor tint = muted ? t.outline : t.primary;
            tint.setAlphaF(muted ? 0.18f : (look.dark ? 0.22f : 0.13f));
            paintIconBox(p, iconBox, look, tint, icons::Icon::globe, muted ? t.onSurfaceMuted : t.primary);
        }

        // The text may run to the right edge unless the bars are shown. Then it ends 8 before the
        // bars' real position, so place() has to run before painting: bars at 256 end the text at
        // 248, and from a left edge of 52 that leaves 196.
        double right = width();
        if (m.showBars) {
            const double chevron = chevronWidth();
            icons::paint(p, icons::Icon::chevronRight, QRectF(width() - chevron, (height() - chevron) / 2, chevron, chevron),
                         t.onSurfaceMuted);
            right = m_card->m_bars->x() - look.px(8);
        }
        const double left = iconBox.right() + look.px(12);
        const double textWidth = std::max(0.0, right - left);
        lines().paint(p, this, left, height(), {m.firstLine, t.onSurfaceMuted, textWidth},
                      {m.secondLine, m.secondMuted ? t.onSurfaceMuted : t.onSurface, textWidth});
    }

private:
    static constexpr double kIconBox = 40;
    double chevronWidth() const { return m_card->m_look.px(16); }
    CardLines lines() const { return CardLines(font(), m_card->m_look, 12, 16); }

    NodeCard *m_card;
};

NodeCard::NodeCard(HomePageState *state, QWidget *parent)
    : QWidget(parent), m_state(state), m_look{AppTheme::current(), AppTheme::current().dark, 1.0} {
    // The face reads m_look through the card, so the initializer list gives that a value before
    // the face exists.
    m_face = new Face(this);
    m_spinner = new ActivitySpinner(m_look.scheme.primary, 22, m_face);
    m_spinner->hide();
    m_bars = new SignalBars(m_face);
    m_bars->hide();
    m_card = new AppCard(m_face, QMargins(14, 12, 14, 12));
    auto *holder = new QWidget;
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(m_card);
    m_press = new Pressable(holder);
    // Faded as a whole, card surface included, while it takes no taps.
    m_press->setChildOpacity(kFaded);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_press);
}

double NodeCard::opacity() const { return m_press->childOpacity(); }

void NodeCard::refresh(const HomeLook &look) {
    // The spinner gets its colour and size only when constructed, so a change of either needs a
    // new one. Otherwise the old one stays and its animation runs on.
    const bool lookChanged = look.scale != m_look.scale || look.scheme.primary != m_look.scheme.primary;
    NodeCardModel model = nodeCardModel(*m_state);
    // The face (and the tap wrapper's whole layer above it) is drawn again only when
    // what it shows changed: a latency pass changes the state hundreds of times.
    const bool faceChanged = !m_refreshed || look != m_look || model != m_model;
    m_refreshed = true;
    m_look = look;
    m_model = std::move(model);
    if (lookChanged) {
        // The new spinner is a hidden child until setVisible() below, which also restores it if
        // the card is still waiting.
        delete m_spinner;
        m_spinner = new ActivitySpinner(look.scheme.primary, look.ipx(22), m_face);
    }
    m_spinner->setVisible(m_model.icon == NodeCardModel::Icon::spinner);
    m_bars->setLook(look.scheme, look.scale);
    m_bars->setLatency(m_model.latency);
    // The loading animation is off while the bars are hidden, even if a latency pass is running.
    m_bars->setLoading(m_model.showBars && m_model.latencyLoading);
    m_bars->setVisible(m_model.showBars);
    m_press->setChildOpacity(m_model.enabled ? 1.0 : kFaded);
    QPointer<HomePageState> state(m_state);
    QPointer<NodeCard> self(this);
    // The look is read from the card at the moment of the tap, so the sheet opens with the current
    // one. Both guarded pointers cover a tap that arrives after its target is gone.
    m_press->setOnTap(m_model.enabled ? std::function<void()>([state, self] {
        if (!self) return;
        platform::spawn(showNodeSelector(state, QPointer<QWidget>(self.data()), self->m_look), QStringLiteral("[Home] node selector"));
    })
                                      : std::function<void()>());
    // The child widgets above are already up to date; only the face's own layout and drawing are
    // skipped.
    if (!faceChanged) return;
    m_face->updateGeometry();
    // A new scale can change the children's sizes without resizing the face, in which case no
    // resize event would place them.
    m_face->place();
    m_face->update();
}

// ---------------------------------------------------------------- the sheet

QCoro::Task<void> showNodeSelector(QPointer<HomePageState> state, QPointer<QWidget> context, HomeLook look) {
    if (!state || !context || state->connection().allNodes().isEmpty()) co_return;
    auto *sheet = new NodeSelectorSheet(state, look);
    const nlohmann::json chosen = co_await platform::showSheet(context, sheet);
    // The state may have been destroyed or have stopped being live while the sheet was open. A
    // result that is not a string changes nothing.
    if (!state || !state->isLive() || !chosen.is_string()) co_return;
    co_await state->connection().selectNode(QString::fromStdString(chosen.get<std::string>()));
}
