/*
 * Shows the notices as cards that slide one page at a time above a row of dots, and opens a
 * notice's full text in a bottom sheet. The shared state holds the current index: dot clicks and
 * swipes ask it for a page, and its pageChanged signal brings the view after it. Slides and drags
 * both write one offset, counted in pages, from which the strip of cards is placed. The duration
 * of the next slide is set just before the state is asked and reset right after, which relies on
 * the signal being delivered within that call.
 */
#include "screens/dash/home/home_build_notices.h"

#include "screens/dash/home/notice_carousel_state.h"

#include "components/app_card.h"
#include "components/bottom_sheet.h"
#include "components/elided_label.h"
#include "components/icons.h"
#include "components/page_scroll.h"
#include "components/plan_content.h"
#include "components/pressable.h"
#include "components/scroll_shadow.h"

#include "platform/async.h"
#include "platform/navigation.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Easing in and out, slow at both ends (the cubic through (0.42, 0) and (0.58, 1)).
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Two control points, then the end point; the curve starts at (0, 0) by itself.
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// With one long dot, three dots take 16 + 5 + 5 plus two gaps of 5, so 36 in all.
constexpr double kDotLong = 16;
constexpr double kDotShort = 5;
constexpr double kDotGap = 5;
// A swipe of this share of the width moves a page even when let go before halfway.
constexpr double kSwipeShare = 0.2;

} // namespace

// One dot per notice: the shown page's is long, the others short and faint; a change of
// page moves their widths over kDotMs. A click moves to its page.
class NoticeCarousel::Dots : public QWidget {
public:
    explicit Dots(NoticeCarousel *carousel) : m_carousel(carousel) {
        setObjectName(QStringLiteral("noticeDots"));
        setFixedHeight(11);
        setCursor(Qt::PointingHandCursor);
        m_anim.setDuration(kDotMs);
        // The animation carries only a progress from 0 to 1; widths() turns it into the width of
        // each dot.
        m_anim.setStartValue(0.0);
        m_anim.setEndValue(1.0);
        QObject::connect(&m_anim, &PacedAnimation::frame, this, [this] { update(); });
    }
    void setColor(const QColor &c) {
        if (c == m_color) return;
        m_color = c;
        update();
    }
    // The long dot moves to `index` of `count`: at once for a new list, else animated.
    void show(int index, int count) {
        // An index outside the list leaves all dots short, and a count of 0 leaves none.
        std::vector<double> target(size_t(std::max(0, count)), kDotShort);
        if (index >= 0 && index < count) target[size_t(index)] = kDotLong;
        if (target == m_to) return;
        // Old and new widths are blended pair by pair, so an animation needs the same number of
        // dots on both sides. A hidden row has nothing to animate.
        const bool animate = count == int(m_to.size()) && isVisible();
        // Read before m_to is replaced, so that m_from takes the widths as they are drawn now.
        m_from = animate ? widths() : target;
        m_to = std::move(target);
        if (animate) m_anim.start();
        else m_anim.stop();
        update();
    }
    // Halfway through, a dot going from 16 to 5 is 10.5 wide. At rest the target widths are
    // returned as they are.
    std::vector<double> widths() const {
        if (m_anim.state() != QAbstractAnimation::Running) return m_to;
        const double t = m_anim.currentValue().toDouble();
        std::vector<double> out(m_to.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = m_from[i] + (m_to[i] - m_from[i]) * t;
        return out;
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const std::vector<double> w = widths();
        double x = left(w);
        for (size_t i = 0; i < w.size(); ++i) {
            // The faintness follows the width: full at the long dot, a quarter at a short one.
            QColor c = m_color;
            // A width of 10.5 is halfway between short and long and gives an alpha of 0.25 + 0.75
            // * 0.5 = 0.625.
            c.setAlphaF(float(0.25 + 0.75 * std::clamp((w[i] - kDotShort) / (kDotLong - kDotShort), 0.0, 1.0)));
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x, 3, w[i], 5), 2.5, 2.5);
            x += w[i] + kDotGap;
        }
    }
    // Walks the dots exactly as painting does, with the widths of this moment. Each dot also owns
    // half the gap on either side, so there is no dead space between them; the height of the click
    // does not matter, and one beside the row does nothing.
    void mouseReleaseEvent(QMouseEvent *e) override {
        const std::vector<double> w = widths();
        double x = left(w);
        for (size_t i = 0; i < w.size(); ++i) {
            if (e->position().x() >= x - kDotGap / 2 && e->position().x() < x + w[i] + kDotGap / 2) {
                m_carousel->tapDot(int(i));
                return;
            }
            x += w[i] + kDotGap;
        }
    }

private:
    // Where the centred row begins: 16, 5 and 5 with two gaps take 36, so in a width of 300 it
    // starts at 132. The max keeps the unsigned count from wrapping around when there are no dots.
    double left(const std::vector<double> &w) const {
        double total = 0;
        for (const double d : w) total += d;
        return (width() - total - kDotGap * double(std::max<size_t>(1, w.size()) - 1)) / 2;
    }
    NoticeCarousel *m_carousel;
    QColor m_color;
    std::vector<double> m_from, m_to;
    PacedAnimation m_anim{kFrameMs};
};

// The row of cards, one page wide each, moved under the carousel's window.
class NoticeCarousel::Strip : public QWidget {
public:
    using QWidget::QWidget;
};

NoticeCarousel::NoticeCarousel(NoticeCarouselState *state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("noticeCarousel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The window the pages slide in: it clips them to one page.
    m_viewport = new QWidget(this);
    m_viewport->setObjectName(QStringLiteral("noticePages"));
    // The strip is in no layout; placePages() sets its geometry, since it is wider than the window
    // and moves.
    m_strip = new Strip(m_viewport);
    column->addWidget(m_viewport);
    m_dots = new Dots(this);
    column->addWidget(m_dots);
    // The pages' sizes follow the window's, so its resizes must be seen here.
    m_viewport->installEventFilter(this);

    m_slide.setEasingCurve(easeInOut());
    connect(&m_slide, &PacedAnimation::frame, this, [this](const QVariant &v) { setOffset(v.toDouble()); });
    connect(state, &NoticeCarouselState::pageChanged, this, &NoticeCarousel::showPage);
}

// Empty when the index lies past the end of the list, as with no notices.
QString NoticeCarousel::shownTitle() const {
    const auto &list = m_state->notices();
    return m_state->index() < int(list.size()) ? list[size_t(m_state->index())].title.trimmed() : QString();
}

std::vector<double> NoticeCarousel::dotWidths() const { return m_dots->widths(); }

QWidget *NoticeCarousel::dots() const { return m_dots; }

// The state's signal runs showPage() inside the call below, which reads m_nextSlideMs; afterwards
// the value goes back to that of an ordinary turn.
void NoticeCarousel::tapDot(int index) {
    m_nextSlideMs = kDotTapMs;
    m_state->showPage(index);
    m_nextSlideMs = kTurnMs;
}

void NoticeCarousel::refresh(const HomeLook &look) {
    m_viewport->setFixedHeight(look.ipx(52));
    // Before the styling, because it may replace the widgets in m_parts. The styling then runs on
    // kept pages too, so a theme change recolours them without a rebuild.
    rebuildPages(look);
    const AppTheme &t = look.scheme;
    QFont f = font();
    f.setPixelSize(look.ipx(14));
    const QString sheet = QStringLiteral("color:%1;").arg(t.onSurface.name(QColor::HexArgb));
    for (const PageParts &parts : m_parts) {
        // Font and style sheet are set only when they differ, which spares the labels needless
        // restyling.
        if (parts.title->font() != f) parts.title->setFont(f);
        if (parts.title->styleSheet() != sheet) parts.title->setStyleSheet(sheet);
        parts.icon->setColor(AppTheme::legible(t.primary, t.surface, 3.0));
        parts.arrow->setColor(t.onSurfaceMuted);
    }
    m_dots->setColor(t.primary);
    m_dots->setVisible(m_state->notices().size() >= 2);
    // The list or index may have changed without a page signal, so the dots, the taps and the
    // position are brought in line here.
    showPage();
}

void NoticeCarousel::rebuildPages(const HomeLook &look) {
    QStringList titles;
    for (const Notice &n : m_state->notices()) titles << n.title.trimmed();
    // Only the titles and the scale shape the cards. A notice whose content alone changed needs no
    // rebuild, as a tap reads the list afresh.
    if (titles == m_titles && look.scale == m_look.scale) return;
    m_look = look;
    m_titles = titles;
    for (Pressable *page : m_pages) delete page;
    m_pages.clear();
    // These pointers lead into the pages just deleted, so they have to go at the same time.
    m_parts.clear();
    for (int i = 0; i < int(titles.size()); ++i) {
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        PageParts parts{new HomeIcon(icons::Icon::megaphone, look.ipx(18)), new ElidedLabel(titles[i]), new HomeIcon(icons::Icon::chevronDown, 14)};
        h->addWidget(parts.icon);
        h->addWidget(parts.title, 1);
        h->addWidget(parts.arrow);
        auto *card = new AppCard(row, QMargins(14, 8, 14, 8));
        // The cards slide by at every turn: each step copies their frame.
        card->setFrameKept(true);
        // The notice is looked up when tapped, not when the page is built; the bounds check covers
        // a list that has become shorter since.
        auto *page = new Pressable(card, [this, i] {
            const auto &list = m_state->notices();
            if (i < int(list.size())) platform::spawn(showNoticeSheet(this, list[size_t(i)]), QStringLiteral("[Home] notice"));
        });
        page->setObjectName(QStringLiteral("noticePage"));
        page->setParent(m_strip);
        // Mouse events of the page pass through the carousel first, which is how it tells a swipe
        // from a tap.
        page->installEventFilter(this);
        // A child added to a parent that is already visible stays hidden until shown.
        page->show();
        m_pages.push_back(page);
        m_parts.push_back(parts);
    }
    // The new pages start at the current index without a slide. It is clamped to the pages there
    // are: index 4 with three pages gives 2, and no pages give 0.
    m_offset = std::clamp(double(m_state->index()), 0.0, std::max(0.0, double(m_pages.size()) - 1));
    m_slide.stop();
    // Emptying the dots makes the next show() see a new count, so they jump to their widths
    // instead of animating from the old list's.
    m_dots->show(-1, 0);
    placePages();
}

void NoticeCarousel::showPage() {
    const int index = m_state->index();
    // Neighbours can be partly in view during a slide; only the current page takes taps.
    for (int i = 0; i < int(m_pages.size()); ++i) m_pages[size_t(i)]->setTapEnabled(i == index);
    m_dots->show(index, int(m_pages.size()));
    // During a swipe the pointer decides the position. The dots still follow the state, and the
    // release settles the page.
    if (m_dragging) return;
    slideTo(index, m_nextSlideMs);
}

void NoticeCarousel::slideTo(int page, int ms) {
    // A slide to this page already runs: it keeps its time.
    if (sliding() && m_slide.endValue().toDouble() == double(page)) return;
    m_slide.stop();
    // Already there, within rounding of the offset.
    if (std::abs(m_offset - page) < 1e-9) return;
    // Nobody sees a slide on a hidden carousel, so it goes straight to the page.
    if (!isVisible()) {
        setOffset(page);
        return;
    }
    m_slide.setDuration(ms);
    // Starts from the present offset, so a slide that interrupts another, or follows a swipe, does
    // not jump.
    m_slide.setStartValue(m_offset);
    m_slide.setEndValue(double(page));
    m_slide.start();
}

void NoticeCarousel::setOffset(double offset) {
    m_offset = offset;
    placePages();
}

// Pages stand side by side in the strip, and the strip is shifted left by the offset. At a width
// of 300 an offset of 1.5 puts it at -450, showing the right half of page 1 and the left half of
// page 2, counted from 0.
void NoticeCarousel::placePages() {
    const int w = m_viewport->width(), h = m_viewport->height();
    for (size_t i = 0; i < m_pages.size(); ++i) m_pages[i]->setGeometry(int(i) * w, 0, w, h);
    m_strip->setGeometry(int(std::lround(-m_offset * w)), 0, w * int(std::max<size_t>(1, m_pages.size())), h);
}

bool NoticeCarousel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_viewport) {
        // Only the geometry is redone; the offset is in pages, so the same page stays in view at
        // any width.
        if (event->type() == QEvent::Resize) placePages();
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        // True keeps the event from the page, false lets the page handle it as well.
        return handleDrag(static_cast<QMouseEvent *>(event));
    default:
        return QWidget::eventFilter(watched, event);
    }
}

bool NoticeCarousel::handleDrag(QMouseEvent *event) {
    // At least 1, as the drag distances are divided by it before the carousel may have a width.
    const double width = std::max(1, m_viewport->width());
    const int last = std::max(0, int(m_pages.size()) - 1);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton) return false;
        // A press holds the carousel still.
        m_pressed = true;
        m_dragging = false;
        // Global, because the page itself moves under the pointer and its local coordinates would
        // move along.
        m_pressX = event->globalPosition().x();
        m_state->pointerEntered();
        // The page needs the press too, in case it turns out to be a tap.
        return false;
    case QEvent::MouseMove: {
        if (!m_pressed || !(event->buttons() & Qt::LeftButton)) return false;
        const double dx = event->globalPosition().x() - m_pressX;
        if (!m_dragging) {
            // Shorter moves stay with the page and can still end as a tap. With fewer than two
            // pages there is nothing to swipe to.
            if (std::abs(dx) < QApplication::startDragDistance() || m_pages.size() < 2) return false;
            // The pointer moved sideways: a swipe, not a tap. It catches a slide where it is.
            m_dragging = true;
            m_slide.stop();
            // Adding the distance already moved makes the first step leave the strip where it is.
            // Caught at 0.4 after 30 to the left in a width of 300, the start becomes 0.3, and 0.3
            // + 0.1 is 0.4 again.
            m_pressOffset = m_offset + dx / width;
            // The page has seen the press, so it is told to forget it; the coming release must not
            // open the notice.
            for (Pressable *page : m_pages) page->cancelPress();
        }
        // A move to the left raises the offset: 60 of 300 adds 0.2. The clamp stops the strip at
        // the first and last page.
        setOffset(std::clamp(m_pressOffset - dx / width, 0.0, double(last)));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (event->button() != Qt::LeftButton || !m_pressed) return false;
        m_pressed = false;
        // Matches the pointerEntered() of the press, for taps and swipes alike.
        m_state->pointerLeft();
        if (!m_dragging) return false;
        // Cleared before showPage() below, which would otherwise leave the strip where it was let
        // go.
        m_dragging = false;
        // Let go past halfway, or after a swipe of a fifth of the width: the next page.
        const double moved = m_offset - m_pressOffset;
        // From page 0, an offset of 0.25 rounds back to 0 but has moved at least 0.2, so the
        // target becomes 1. An offset of 0.6 already rounds to 1 and gets no extra step.
        int target = int(std::lround(m_offset));
        if (std::abs(moved) >= kSwipeShare && target == int(std::lround(m_pressOffset)))
            target += moved > 0 ? 1 : -1;
        // The extra step could lead past either end.
        target = std::clamp(target, 0, last);
        m_nextSlideMs = kSettleMs;
        // When the page stays the same the state is not asked, so the view is called directly to
        // slide the strip back into place.
        if (target != m_state->index()) m_state->showPage(target);
        else showPage();
        m_nextSlideMs = kTurnMs;
        return true;
    }
    default:
        return false;
    }
}

void NoticeCarousel::enterEvent(QEnterEvent *event) {
    QWidget::enterEvent(event);
    m_state->pointerEntered();
}

void NoticeCarousel::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    m_state->pointerLeft();
}

// ---------------------------------------------------------------- the notice sheet

NoticeSheet::NoticeSheet(const Notice &notice, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("noticeSheet"));
    const AppTheme &t = AppTheme::current();
    const QColor surface = sheetSurface(t);
    auto *column = new QVBoxLayout(this);
    // The handle's bar stands 12 below the top edge.
    column->setContentsMargins(20, 4, 20, BottomSheetWrapper::kBottomSpace);
    column->setSpacing(10);
    column->addWidget(new SheetHandle(this));
    const QString title = notice.title.trimmed();
    const QString content = notice.content.trimmed();
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title, this);
        heading->setObjectName(QStringLiteral("noticeTitle"));
        // Any markup in a title is shown as typed instead of being interpreted.
        heading->setTextFormat(Qt::PlainText);
        heading->setWordWrap(true);
        QFont f = heading->font();
        f.setPixelSize(17);
        f.setWeight(QFont::Bold);
        heading->setFont(f);
        heading->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(t.onSurface)));
        column->addWidget(heading);
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color:%1;").arg(t.outline.name(QColor::HexArgb)));
        column->addWidget(divider);
        m_title = heading;
    }
    // The panel's text as plain text, its HTML through the renderer's allow-list; it
    // scrolls under the fixed title.
    if (!content.isEmpty()) {
        m_body = new RichContent(content, t, t.dark);
        m_scroll = transparentScrollArea(m_body);
        // A text alone: the keyboard scrolls it.
        m_scroll->setFocusPolicy(Qt::StrongFocus);
        m_shadow = new ScrollShadow(m_scroll, surface, this);
        // The stretch gives the text all height left over by the fixed parts, and it gives way
        // first when the sheet is capped.
        column->addWidget(m_shadow, 1);
    } else {
        // Without a text, the stretch keeps the title at the top.
        column->addStretch(1);
    }
}

// Adds up the parts by hand, because the scroll area's own hint would not tell how high the whole
// text is.
QSize NoticeSheet::sizeHint() const {
    const QWidget *w = window();
    // A widget without a parent is its own window; until it is inside another one, a width of 400
    // is assumed and the height is not capped.
    const bool placed = w && w != this;
    const int width = placed ? w->width() : 400;
    // The column as high as its parts at this width, the text whole.
    const QLayout *column = layout();
    const QMargins m = column->contentsMargins();
    const int inner = width - m.left() - m.right();
    int height = m.top() + m.bottom();
    int shown = 0;
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem *item = column->itemAt(i);
        // Spacers and hidden widgets count as empty: they add no height and no gap. A spacer also
        // has no widget to compare with m_shadow below.
        if (item->isEmpty()) continue;
        ++shown;
        if (item->widget() == m_shadow)
            height += m_body->hasHeightForWidth() ? m_body->heightForWidth(inner) : m_body->sizeHint().height();
        else
            height += item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
    }
    // Gaps lie between parts, so three parts with a spacing of 10 add 20.
    height += column->spacing() * std::max(0, shown - 1);
    const int cap = placed ? int(w->height() * kMaxHeightFraction) : height;
    // A text too long for the cap is scrolled rather than making the sheet higher.
    return QSize(width, std::min(height, cap));
}

void NoticeSheet::paintEvent(QPaintEvent *) { paintSheetSurface(this, BottomSheetWrapper::kCornerRadius); }

void NoticeSheet::showEvent(QShowEvent *event) {
    // The sheet host fills its content with the window colour; the surface is drawn here.
    setAutoFillBackground(false);
    QWidget::showEvent(event);
}

// The notice is passed by value because the sheet stays open after the tap handler returns, and
// the list it came from may be replaced meanwhile. Without a context widget nothing opens.
QCoro::Task<void> showNoticeSheet(QPointer<QWidget> context, Notice notice) {
    if (!context) co_return;
    auto shown = platform::showSheet(context, new NoticeSheet(notice));
    co_await std::move(shown);
}
