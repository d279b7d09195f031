/*
 * Shows the nodes as a list in a bottom sheet and closes the sheet with the tag the user picks.
 * One NodeSelectorState feeds it all: the row model, the row delegate, the test control and the
 * divider read it as they paint. Its changed signal goes through scheduleRedraw(), which gathers a
 * burst of answers into one redraw() per frame. While a test runs, two tickers move the spinner
 * and the latency bars between those redraws. When the sheet finishes, the state is disposed.
 */
#include "screens/dash/home/node_selector_sheet.h"

#include "components/activity_spinner.h"
#include "components/animation_ticker.h"
#include "components/bottom_sheet.h"
#include "components/icons.h"
#include "components/rate_chip.h"
#include "components/scroll_shadow.h"
#include "components/signal_bars.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "platform/navigation.h"
#include "platform/plain_tooltip.h"

#include <QAbstractListModel>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Paces both the spinner's ticker and the wait of scheduleRedraw().
constexpr int kFrameMs = 16;
constexpr int kCrossFadeMs = 200;
constexpr double kRowHeight = 56;
constexpr double kRateFontSize = 10.5;

QColor sheetColor(const AppTheme &t) { return t.dark ? t.surfaceVariant : t.surface; }

QFont pixelFont(QFont f, double px, QFont::Weight weight = QFont::Normal) {
    // Qt refuses a pixel size of zero or less, hence the floor of 1. Sizes round to whole pixels:
    // 17.5 becomes 18.
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setWeight(weight);
    return f;
}

} // namespace

// ---------------------------------------------------------------- header control

// The test's text button, cross-fading over 200 ms into a spinner with the progress
// while the test runs.
class NodeSelectorSheet::TestControl : public QWidget {
public:
    explicit TestControl(NodeSelectorSheet *sheet)
        : QWidget(sheet), m_sheet(sheet), m_fade(new QVariantAnimation(this)),
          m_ticker(new AnimationTicker(this, kFrameMs, [this] {
              // 8 degrees a tick make a full turn in 45 ticks, about 720 ms at 16 ms each.
              m_angle = (m_angle + 8) % 360;
              update();
          })) {
        setAttribute(Qt::WA_TranslucentBackground);
        m_fade->setDuration(kCrossFadeMs);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_value = v.toDouble();
            update();
        });
        // Reads the sheet's state and look, so the sheet has to set up both before it creates this
        // control.
        sync();
    }

    // Follows the state: the cross-fade starts when the test starts or ends.
    void sync() {
        const bool testing = m_sheet->m_state->testing();
        // sync() runs on each redraw, so on many answers of one test; without this comparison each
        // of them would start the fade anew.
        if (testing != m_testing) {
            m_testing = testing;
            m_fade->stop();
            // The fade sets out from the opacity on screen. A test that ends when the spinner has
            // reached 0.4 fades back from 0.4, with no jump to 1 first.
            m_fade->setStartValue(m_value);
            m_fade->setEndValue(testing ? 1.0 : 0.0);
            m_fade->start();
        }
        const bool clickable = !testing && m_sheet->m_state->isLive();
        setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Without a focus policy the Tab key passes the control by while there is nothing to
        // start.
        setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
        m_ticker->setWanted(testing);
        // The width hint depends on the number of tags, so the layout is told to ask for it again.
        updateGeometry();
        update();
    }
    bool showsSpinner() const { return m_testing; }

    QSize sizeHint() const override {
        const HomeLook &look = m_sheet->m_look;
        const QFontMetricsF fm(labelFont());
        const double button = look.px(18) + look.px(6) + fm.horizontalAdvance(translate(QStringLiteral("home.speed_test")));
        // The progress is measured at its longest, "12/12" for 12 tags, and the wider of the two
        // faces wins. The header therefore keeps its layout while the faces cross-fade and the
        // count grows.
        const double spinner = look.px(18) + look.px(6) + fm.horizontalAdvance(progressText(m_sheet->m_state->tags().size()));
        return QSize(int(std::ceil(std::max(button, spinner) + look.px(16))), int(std::ceil(std::max(look.px(32), fm.height()))));
    }

protected:
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton) start();
    }
    void keyPressEvent(QKeyEvent *e) override {
        // Other keys go to the base class, which ignores them, so that they reach the parent
        // widgets.
        if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) start();
        else QWidget::keyPressEvent(e);
    }
    void paintEvent(QPaintEvent *) override {
        const HomeLook &look = m_sheet->m_look;
        const AppTheme &t = look.scheme;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont f = labelFont();
        const QFontMetricsF fm(f);
        const double glyph = look.px(18);
        // Draws one of the two faces. Their opacities add up to 1: at m_value 0.25 the button
        // shows at 0.75 and the spinner at 0.25. At rest one of them is 0 and is skipped.
        auto drawLayer = [&](double opacity, bool spinner) {
            if (opacity <= 0.0) return;
            p.setOpacity(opacity);
            const QString text = spinner ? progressText(m_sheet->m_state->tested()) : translate(QStringLiteral("home.speed_test"));
            const double w = glyph + look.px(6) + fm.horizontalAdvance(text);
            // Both faces are set against the right edge, 8 scaled pixels in, so the narrower one
            // leaves its spare room on the left.
            const double x = width() - look.px(8) - w;
            const QRectF icon(x, (height() - glyph) / 2, glyph, glyph);
            if (spinner) ActivitySpinner::paint(p, icon, t.primary, m_angle);
            else icons::paint(p, icons::Icon::speed, icon, t.primary);
            p.setFont(f);
            p.setPen(spinner ? t.onSurfaceMuted : t.primaryText);
            p.drawText(QRectF(icon.right() + look.px(6), 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        };
        drawLayer(1.0 - m_value, false);
        drawLayer(m_value, true);
    }

private:
    QFont labelFont() const { return pixelFont(font(), m_sheet->m_look.px(14), QFont::DemiBold); }
    QString progressText(qsizetype done) const {
        return QStringLiteral("%1/%2").arg(done).arg(m_sheet->m_state->tags().size());
    }
    // Mouse and keyboard both end here, so one test covers a run under way and a disposed state
    // for both.
    void start() {
        if (m_testing || !m_sheet->m_state->isLive()) return;
        platform::spawn(m_sheet->m_state->testAll(), QStringLiteral("[NodeSelect] test all"));
    }

    NodeSelectorSheet *m_sheet;
    QVariantAnimation *m_fade;
    AnimationTicker *m_ticker;
    // The state's testing flag as sync() last saw it; the difference between the two is what
    // starts a fade.
    bool m_testing = false;
    // Place in the cross-fade: 0 is the button alone, 1 the spinner alone.
    double m_value = 0.0;
    int m_angle = 0;
};

// The hairline under the header; while a test runs its share of answers fills it in the
// primary colour.
class NodeSelectorSheet::Divider : public QWidget {
public:
    // Two pixels high: the hairline takes the lower one, the progress fills both.
    explicit Divider(NodeSelectorSheet *sheet) : QWidget(sheet), m_sheet(sheet) { setFixedHeight(2); }

protected:
    void paintEvent(QPaintEvent *) override {
        const AppTheme &t = m_sheet->m_look.scheme;
        QPainter p(this);
        QColor line = t.outline;
        line.setAlphaF(0.35f);
        p.fillRect(QRectF(0, height() - 1, width(), 1), line);
        const NodeSelectorState &s = *m_sheet->m_state;
        // The test for an empty list also keeps the division from a zero count. With 5 of 20
        // answers in and a width of 400, the fill is 100 pixels wide.
        if (s.testing() && !s.tags().isEmpty())
            p.fillRect(QRectF(0, 0, width() * double(s.tested()) / double(s.tags().size()), height()), t.primary);
    }

private:
    NodeSelectorSheet *m_sheet;
};

// ---------------------------------------------------------------- rows

class NodeSelectorSheet::RowModel : public QAbstractListModel {
public:
    explicit RowModel(NodeSelectorState *state, QObject *parent) : QAbstractListModel(parent), m_state(state) {}
    // A valid parent is itself a row, and the rows of a flat list have no children.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_state->tags().size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= m_state->tags().size()) return {};
        if (role == Qt::DisplayRole) return m_state->tags()[index.row()];
        // The row may cut a long tag short; the tooltip gives the whole of it.
        if (role == Qt::ToolTipRole) return platform::plainToolTip(m_state->tags()[index.row()]);
        return {};
    }

private:
    NodeSelectorState *m_state;
};

// One row: the mark of the chosen node, the tag with its rate, the member a group has
// picked under it, and the latency bars at the right.
class NodeSelectorSheet::RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(NodeSelectorSheet *sheet) : QStyledItemDelegate(sheet), m_sheet(sheet) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        // The same height for each row, which setUniformItemSizes() on the list relies on.
        return QSize(m_sheet->m_look.ipx(300), m_sheet->rowHeight());
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const NodeSelectorState &s = *m_sheet->m_state;
        const HomeLook &look = m_sheet->m_look;
        const AppTheme &t = look.scheme;
        // value() gives an empty string for a row past the end, where operator[] would be out of
        // bounds.
        const QString tag = s.tags().value(index.row());
        const QRectF r = option.rect;
        // The view paints its rows with one painter, so pen, brush, font and hints are put back at
        // the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // What the row's texts stand on: the sheet, shaded under the pointer or the focus.
        QColor under = sheetSurface(t);
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            QColor hover = t.onSurface;
            hover.setAlphaF(t.dark ? 0.07f : 0.045f);
            p->setPen(Qt::NoPen);
            p->setBrush(hover);
            p->drawRoundedRect(r.adjusted(0, 1, 0, -1), look.px(10), look.px(10));
            under = AppTheme::composite(hover, under);
        }

        const bool current = s.isCurrent(tag);
        const double mark = look.px(20);
        const double pad = look.px(6);
        const QRectF markBox(r.left() + pad, r.center().y() - mark / 2, mark, mark);
        if (current) icons::paint(*p, icons::Icon::checkCircle, markBox, t.primary);
        else icons::paint(*p, icons::Icon::circle, markBox, t.onSurfaceMuted);

        const double barsW = SignalBars::kWidth * look.scale, barsH = SignalBars::kHeight * look.scale;
        // The bars are placed first, from the right edge; the texts get what is left between them
        // and the mark.
        const double barsX = r.right() - pad - barsW;
        SignalBars::paint(*p, QPointF(barsX, r.center().y() - barsH / 2), look.scale, s.latency(tag), s.awaiting(tag),
                          m_sheet->walkValue(), t.primary);

        const double left = markBox.right() + look.px(12);
        // For a row 320 wide at scale 1, with bars 20 wide: the text starts at 6 + 20 + 12 = 38,
        // the bars at 320 - 6 - 20 = 294, which leaves 294 - 12 - 38 = 244. The floor of 0 guards
        // a very narrow row.
        const double textWidth = std::max(0.0, barsX - look.px(12) - left);
        const QFont nameFont = pixelFont(option.font, look.px(15), current ? QFont::Bold : QFont::Normal);
        const QFont memberFont = pixelFont(option.font, look.px(12));
        const QFontMetricsF nm(nameFont), mm(memberFont);
        const QString member = s.memberShown(tag);
        // Name and member are centred as one block. With lines of 20 and 16 the block is 20 + 2 +
        // 16 = 38 high and starts 19 above the middle; without a member the name alone is centred.
        const double blockH = nm.height() + (member.isEmpty() ? 0 : look.px(2) + mm.height());
        double y = r.center().y() - blockH / 2;

        const QString rate = s.rateLabel(tag);
        const QFont chipFont = RateChip::fontFor(option.font, kRateFontSize * look.scale);
        const QSizeF chip = rate.isEmpty() ? QSizeF() : RateChip::sizeFor(rate, chipFont, kRateFontSize * look.scale);
        // The chip's room is taken off before the name is shortened. Of 244 pixels a chip 30 wide
        // leaves 244 - 36 = 208 for the name, so even a cut name, the gap and the chip end at 244
        // and stay clear of the bars.
        const double chipRoom = rate.isEmpty() ? 0 : chip.width() + look.px(6);
        const QString name = nm.elidedText(tag, Qt::ElideRight, std::max(0.0, textWidth - chipRoom));
        p->setFont(nameFont);
        p->setPen(current ? t.primaryText : t.onSurface);
        p->drawText(QRectF(left, y, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        if (!rate.isEmpty()) {
            // Measured from the shortened name, so the chip follows the text directly and does not
            // stand in a column of its own.
            const double chipX = left + nm.horizontalAdvance(name) + look.px(6);
            RateChip::paint(*p, QRectF(QPointF(chipX, y + (nm.height() - chip.height()) / 2), chip), rate, chipFont, t, under);
        }
        if (!member.isEmpty()) {
            y += nm.height() + look.px(2);
            p->setFont(memberFont);
            p->setPen(t.onSurfaceMuted);
            p->drawText(QRectF(left, y, textWidth, mm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        mm.elidedText(member, Qt::ElideRight, textWidth));
        }
        p->restore();
    }

private:
    NodeSelectorSheet *m_sheet;
};

// ---------------------------------------------------------------- the sheet

NodeSelectorSheet::NodeSelectorSheet(HomePageState *home, HomeLook look, QWidget *parent)
    : QWidget(parent), m_state(new NodeSelectorState(home, this)), m_look(std::move(look)) {
    const AppTheme &t = m_look.scheme;
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(m_look.ipx(20), 0, m_look.ipx(20), BottomSheetWrapper::kBottomSpace);
    outer->setSpacing(0);
    outer->addWidget(new SheetHandle(this));

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, m_look.ipx(4), 0, m_look.ipx(10));
    header->setSpacing(m_look.ipx(8));
    m_title = new QLabel(translate(QStringLiteral("home.select_node")), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(pixelFont(font(), m_look.px(17), QFont::Bold));
    header->addWidget(m_title);
    m_badge = new QLabel(QString::number(m_state->tags().size()), this);
    m_badge->setFont(pixelFont(font(), m_look.px(12), QFont::DemiBold));
    QColor badgeFill = t.primary;
    badgeFill.setAlphaF(t.dark ? 0.22f : 0.12f);
    // HexArgb keeps the fill's alpha in the style sheet; the plain colour name would drop it and
    // paint the badge solid.
    m_badge->setStyleSheet(QStringLiteral("background:%1; color:%2; border-radius:%3px; padding:1px %4px;")
                               .arg(badgeFill.name(QColor::HexArgb), t.onSurface.name(QColor::HexArgb))
                               .arg(m_look.ipx(9))
                               .arg(m_look.ipx(7)));
    header->addWidget(m_badge);
    header->addStretch(1);
    m_test = new TestControl(this);
    header->addWidget(m_test);
    outer->addLayout(header);
    m_divider = new Divider(this);
    outer->addWidget(m_divider);

    m_list = new QListView;
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row and take its size for the others, which keeps long lists cheap
    // to lay out.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing stays selected, as a pick closes the sheet: the mark shows the chosen node, and the
    // focus shade shows where the keyboard stands.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    m_list->setModel(new RowModel(m_state, this));
    m_list->setItemDelegate(new RowDelegate(this));
    auto choose = [this](const QModelIndex &index) {
        // The tag is the sheet's result, handed over as a std::string. An invalid index closes
        // nothing.
        if (index.isValid()) closeSheet(this, m_state->tags().value(index.row()).toStdString());
    };
    connect(m_list, &QListView::clicked, this, choose);
    // Adds the keyboard's Enter to the mouse's click.
    connect(m_list, &QListView::activated, this, choose);
    m_shadow = new ScrollShadow(m_list, sheetColor(t));
    outer->addWidget(m_shadow, 1);

    // The rows' bars walk while a test runs and the sheet is on screen.
    auto *walk = new AnimationTicker(m_list->viewport(), 40, [this] { m_list->viewport()->update(); });
    connect(m_state, &NodeSelectorState::changed, this, [this, walk] {
        const bool testing = m_state->testing();
        // Started once a test: changed also comes while the test goes on, and a restart then would
        // throw the bars back to phase 0. At the end the clock is made invalid, ready for the next
        // test.
        if (testing && !m_walk.isValid()) m_walk.start();
        else if (!testing) m_walk.invalidate();
        // The ticker follows the state at once; the drawing may wait for its frame.
        walk->setWanted(testing);
        scheduleRedraw();
    });
}

QWidget *NodeSelectorSheet::testControl() const { return m_test; }

int NodeSelectorSheet::rowHeight() const { return m_look.ipx(kRowHeight); }

// The bars' phase, from 0 up to but not including 1, the same for each row in a repaint. After two
// and a quarter periods it is 0.25; with no test running it is 0.
double NodeSelectorSheet::walkValue() const {
    if (!m_walk.isValid()) return 0.0;
    return double(m_walk.elapsed() % SignalBars::kPeriodMs) / SignalBars::kPeriodMs;
}

QSize NodeSelectorSheet::sizeHint() const {
    const QMargins m = layout()->contentsMargins();
    // The height of everything but the rows. The 14 is the header's margins, 4 above and 10 below;
    // a change to the constructor's layout has to be repeated here.
    const int chrome = 20 /* handle */ + m_look.ipx(14) + std::max(m_title->sizeHint().height(), m_test->sizeHint().height()) +
                       m_divider->height() + m.bottom();
    const int content = chrome + int(m_state->tags().size()) * rowHeight() + 2;
    const QWidget *w = window();
    // Inside a window the height stops at a fraction of the window's and the list scrolls. As a
    // window of its own the sheet has nothing to measure by, so the cap equals the content.
    const int cap = (w && w != this) ? int(w->height() * kMaxHeightFraction) : content;
    return QSize(QWidget::sizeHint().width(), std::min(content, cap));
}

// Lets the layout squeeze the sheet to 160 scaled pixels, with the list scrolling. A sheet whose
// hint is lower keeps that hint, so the minimum does not exceed the preferred height.
QSize NodeSelectorSheet::minimumSizeHint() const { return QSize(0, std::min(sizeHint().height(), m_look.ipx(160))); }

void NodeSelectorSheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

void NodeSelectorSheet::showEvent(QShowEvent *event) {
    setAutoFillBackground(false);
    QWidget::showEvent(event);
    // A show event comes each time the widget is shown again; the connection to the sheet and the
    // starting row are set up on the first one only.
    if (m_opened) return;
    m_opened = true;
    // Once the sheet closes, answers of a test under way change nothing any more.
    if (auto *sheet = platform::Sheet::of(this))
        connect(sheet, &platform::Sheet::finished, m_state, [state = m_state] { state->dispose(); });
    // Keyboard selection starts at the chosen node.
    for (int row = 0; row < m_state->tags().size(); ++row) {
        if (m_state->isCurrent(m_state->tags()[row])) {
            // Sets the current row, not a selection, so the arrow keys move on from the node in
            // use.
            m_list->setCurrentIndex(m_list->model()->index(row, 0));
            break;
        }
    }
    // Arrow keys and Enter work at once, without tabbing past the test control.
    m_list->setFocus();
}

void NodeSelectorSheet::scheduleRedraw() {
    // A timer under way is left alone, so ten answers within 16 ms share one redraw. Restarting it
    // on each change would put the redraw off for as long as answers kept coming quickly.
    if (!m_frame.isActive()) m_frame.start(kFrameMs, this);
}

void NodeSelectorSheet::redraw() {
    // The basic timer repeats by itself; stopping it here makes it fire once for each request.
    m_frame.stop();
    ++m_redraws;
    // The control is synced, not just repainted, since the start or end of a test changes its
    // fade, cursor and focus.
    m_test->sync();
    m_divider->update();
    // A repaint is enough for new latencies: the delegate reads them from the state, and the model
    // holds no copy.
    m_list->viewport()->update();
}

void NodeSelectorSheet::timerEvent(QTimerEvent *event) {
    // The widget may receive other timers' events too; those belong to the base class.
    if (event->timerId() == m_frame.timerId()) redraw();
    else QWidget::timerEvent(event);
}
