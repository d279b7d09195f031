/*
 * Turns the connection's two switches into a row of tappable tiles. Each refresh reduces the live
 * state to plain models and hands them to the tiles; a tile keeps its model, passes it to a
 * painted face and replaces its tap callback. The face asks for a new layout and repaint only when
 * the model or the look differs from the last one. A tap starts a toggle on the connection and
 * leaves the tile as it is, so the new mode shows at the next refresh.
 */
#include "screens/dash/home/home_build_connect.h"

#include "screens/dash/home/home_state.h"

#include "components/app_card.h"
#include "components/pressable.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "platform/plain_tooltip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

ConnectCardModel connectCardModel(const HomePageState &s) {
    const ConnectionController &c = s.connection();
    const bool running = c.coreRunning();
    auto value = [](bool on) { return on ? translate(QStringLiteral("common.enabled")) : translate(QStringLiteral("common.disabled")); };
    ConnectCardModel m;
    // The braces fill label, value, active and tappable by position, so a change to the order of
    // ModeTileModel's fields must be made here too.
    m.systemProxy = {translate(QStringLiteral("home.system_proxy")), value(c.httpProxyEnabled()), c.httpProxyEnabled(), running};
    // While a switch runs the tile shows the mode wanted, and takes no second tap.
    m.enhancedMode = {translate(QStringLiteral("home.enhanced_mode")), value(c.tunMode()), c.tunMode(), running && !c.tunToggling()};
    return m;
}

// ---------------------------------------------------------------- one tile

class ModeButton::Face : public QWidget {
public:
    explicit Face(icons::Icon icon) : m_icon(icon) { setAttribute(Qt::WA_TranslucentBackground); }
    // m_set lets the first call through even when the model equals the default one; later calls
    // with nothing new cost no repaint.
    void set(const ModeTileModel &model, const HomeLook &look) {
        if (m_set && model == m_model && look == m_look) return;
        m_set = true;
        m_model = model;
        m_look = look;
        updateGeometry();
        update();
    }
    // The taller of the icon box and the two text lines sets the height: a box of 36 beside lines
    // of 40 gives 40.
    QSize sizeHint() const override { return QSize(m_look.ipx(150), int(std::max(m_look.px(kIconBox), lines().height()))); }
    QSize minimumSizeHint() const override { return QSize(m_look.ipx(100), sizeHint().height()); }

private:
    static constexpr double kIconBox = 36;
    CardLines lines() const { return CardLines(font(), m_look, 12, 15); }
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = m_look.scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor state = m_model.active ? HomeLook::green() : t.onSurfaceMuted;
        const double box = m_look.px(kIconBox);
        QColor tint = state;
        tint.setAlphaF(m_look.dark ? 0.2f : 0.13f);
        // Centred vertically: in a height of 60 a box of 36 starts at 12.
        const QRectF iconBox(0, (height() - box) / 2, box, box);
        paintIconBox(p, iconBox, m_look, tint, m_icon, state);

        // The label takes the whole width; the value line leaves room for the dot.
        const double dot = m_look.px(8);
        // At scale 1 and a width of 150 the text starts at 36 + 10 = 46, the label gets 104 and
        // the value 104 - 8 - 6 = 90. The max calls keep a very narrow tile from asking for a
        // negative width.
        const double textLeft = iconBox.right() + m_look.px(10);
        const double labelWidth = std::max(0.0, width() - textLeft);
        const QRectF value = lines().paint(p, textLeft, height(), {m_model.label, t.onSurfaceMuted, labelWidth},
                                           {m_model.value, t.onSurface, std::max(0.0, labelWidth - dot - m_look.px(6))});
        QColor dotColor = m_model.active ? HomeLook::green() : t.outline;
        if (!m_model.active) dotColor.setAlphaF(0.5f);
        p.setPen(Qt::NoPen);
        p.setBrush(dotColor);
        // The dot sits at the right edge, centred on the value line that paint() returned rather
        // than on the tile.
        p.drawEllipse(QRectF(width() - dot, value.center().y() - dot / 2, dot, dot));
    }

    icons::Icon m_icon;
    bool m_set = false;
    ModeTileModel m_model;
    // A usable look from the start, since the size hints can be asked for before the first set().
    HomeLook m_look{AppTheme::current(), AppTheme::current().dark, 1.0};
};

ModeButton::ModeButton(icons::Icon icon, QWidget *parent) : QWidget(parent), m_face(new Face(icon)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_press = new Pressable(new AppCard(m_face, QMargins(12, 12, 12, 12)));
    layout->addWidget(m_press);
}

// The callback is replaced on each call, so a tile that stops being tappable also drops the
// callback it held.
void ModeButton::set(const ModeTileModel &model, const HomeLook &look, std::function<void()> onTap) {
    m_model = model;
    m_face->set(model, look);
    // Without a tap callback the wrapper is inactive: no taps and no press feedback.
    m_press->setOnTap(model.tappable ? std::move(onTap) : std::function<void()>());
    setToolTip(platform::plainToolTip(model.label + QStringLiteral(": ") + model.value));
}

// ---------------------------------------------------------------- the row

ConnectCard::ConnectCard(HomePageState *state, QWidget *parent)
    : QWidget(parent), m_state(state), m_proxy(new ModeButton(icons::Icon::link)), m_tun(new ModeButton(icons::Icon::shield)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Equal stretch factors keep both tiles the same width whatever their texts.
    row->addWidget(m_proxy, 1);
    row->addWidget(m_tun, 1);
}

void ConnectCard::refresh(const HomeLook &look) {
    const ConnectCardModel m = connectCardModel(*m_state);
    // The callbacks outlive this call, so they hold a guarded pointer that turns null if the state
    // is destroyed first.
    QPointer<HomePageState> state(m_state);
    // The tap checks the core again, because it can stop between the refresh that made the tile
    // tappable and the tap itself.
    m_proxy->set(m.systemProxy, look, [state] {
        if (state && state->connection().coreRunning()) platform::spawn(state->connection().toggleHttpProxy(), QStringLiteral("[Home] system proxy"));
    });
    m_tun->set(m.enhancedMode, look, [state] {
        if (state && state->connection().coreRunning()) platform::spawn(state->connection().toggleTunMode(), QStringLiteral("[Home] enhanced mode"));
    });
    // A new spacing lays the whole page out again (the status note's lines with it).
    if (layout()->spacing() != look.ipx(10)) layout()->setSpacing(look.ipx(10));
}
