/*
 * Divides the width inside the padding into equal segments and paints the track, the thumb and
 * then the labels. Clicks and keys both end in tap, which only reports an index; the selection
 * moves when setSelectedIndex is called. That sets m_selected to the target at once, while m_thumb
 * follows in fractions of a segment, through startSlide or in one jump when the control is hidden.
 */
#include "components/segmented_control.h"

#include "components/slide_animation.h"
#include "components/text_fit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace {
constexpr int kPad = 3;
constexpr int kIconSize = 14;
} // namespace

SegmentedControl::SegmentedControl(AppTheme colorScheme, QWidget *parent) : QWidget(parent), m_scheme(std::move(colorScheme)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::setSegments(std::vector<Segment> segments) {
    m_segments = std::move(segments);
    // A selection that still fits is kept, else it moves to the last segment: 3 becomes 1 when two
    // remain. The inner max keeps the upper bound at 0 for an empty list, as clamp needs a valid
    // range.
    m_selected = std::clamp(m_selected, 0, std::max(0, int(m_segments.size()) - 1));
    m_thumb = m_selected;
    updateGeometry();
    update();
}

void SegmentedControl::setSelectedIndex(int index) {
    index = std::clamp(index, 0, std::max(0, int(m_segments.size()) - 1));
    if (index == m_selected) return;
    // The slide starts where the thumb is now, so a change in the middle of a slide does not make
    // it jump.
    const double from = m_thumb;
    m_selected = index;
    // Two running slides would both write m_thumb. A stopped slide deletes itself, and the
    // QPointer then reads null.
    if (m_anim) m_anim->stop();
    if (!isVisible()) {
        m_thumb = index;
        update();
        return;
    }
    m_anim = startSlide(this, from, double(index), kSlideMs, [this](double v) {
        m_thumb = v;
        update();
    });
}

void SegmentedControl::setTapsEnabled(bool enabled) {
    if (enabled == m_tapsEnabled) return;
    m_tapsEnabled = enabled;
    update();
}

void SegmentedControl::setColorScheme(const AppTheme &colorScheme) {
    m_scheme = colorScheme;
    update();
}

void SegmentedControl::setSegmentWidth(int width) {
    m_segmentWidth = width;
    updateGeometry();
}

void SegmentedControl::tap(int index) {
    // Keys can pass -1 when there are no segments, so the range is checked here for all callers.
    if (!m_tapsEnabled || index < 0 || index >= int(m_segments.size())) return;
    if (m_onTap) m_onTap(index);
}

QSize SegmentedControl::sizeHint() const {
    int widest = 0;
    int needed = 0;
    const QFontMetrics fm(font());
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetricsF boldMetrics(bold);
    for (const Segment &s : m_segments) {
        const int icon = s.icon.isNull() ? 0 : kIconSize + 4;
        widest = std::max(widest, fm.horizontalAdvance(s.label) + icon + 16);
        // The room a label has when painted, chosen (semi-bold) or not.
        needed = std::max(needed, int(std::ceil(boldMetrics.horizontalAdvance(s.label))) + icon + 8);
    }
    // A set width is a minimum: 60 with a label that needs 72 gives 72.
    const int each = m_segmentWidth > 0 ? std::max(m_segmentWidth, needed) : widest;
    // Every segment gets the widest one's width, and an empty control still has room for one. Two
    // segments of 72 make 2 * 72 + 6 = 150.
    return {each * int(std::max<size_t>(1, m_segments.size())) + 2 * kPad, 32};
}

QRectF SegmentedControl::segmentRect(int index) const {
    const double n = std::max<size_t>(1, m_segments.size());
    // The actual width is shared out, not the hint: at 150 wide, two segments get 72 each and the
    // second starts at 75. Counting at least one segment avoids a division by zero.
    const double w = (width() - 2.0 * kPad) / n;
    return {kPad + index * w, double(kPad), w, height() - 2.0 * kPad};
}

// The press is the control's own, so a row around it (a tap wrapper) does not take it.
void SegmentedControl::mousePressEvent(QMouseEvent *event) { event->accept(); }

void SegmentedControl::mouseReleaseEvent(QMouseEvent *event) {
    // Letting go outside the control cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    for (int i = 0; i < int(m_segments.size()); ++i)
        if (segmentRect(i).contains(event->position())) tap(i);
}

void SegmentedControl::keyPressEvent(QKeyEvent *event) {
    // This is -1 without segments; Right and End then pass -1 to tap, which ignores it.
    const int last = int(m_segments.size()) - 1;
    int to = -1;
    switch (event->key()) {
    case Qt::Key_Left: to = std::max(0, m_selected - 1); break;
    case Qt::Key_Right: to = std::min(last, m_selected + 1); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    default: return QWidget::keyPressEvent(event);
    }
    // At either end the clamped target equals the selection, so nothing is reported.
    if (to != m_selected) tap(to);
}

void SegmentedControl::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity holds for everything painted after this, labels and icons included.
    if (!m_tapsEnabled) p.setOpacity(kDisabledOpacity);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(m_scheme.faintFill());
    p.drawRoundedRect(track, radius, radius);
    text_fit::beginPaint(this);
    if (m_segments.empty()) return;

    const QRectF first = segmentRect(0);
    // A thumb position of 0.5 with segments 72 wide puts the left edge at 3 + 36 = 39, halfway
    // between the first two.
    QRectF thumb(first.left() + m_thumb * first.width(), first.top(), first.width(), first.height());
    p.setBrush(m_scheme.dark ? QColor(255, 255, 255, 38) : m_scheme.surface);
    p.drawRoundedRect(thumb, thumb.height() / 2.0, thumb.height() / 2.0);

    const QColor secondary = m_scheme.onSurfaceMuted.isValid() ? m_scheme.onSurfaceMuted : m_scheme.onSurface;
    for (int i = 0; i < int(m_segments.size()); ++i) {
        const Segment &s = m_segments[size_t(i)];
        const bool selected = i == m_selected;
        QFont f = font();
        f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        const QColor color = selected ? m_scheme.onSurface : secondary;
        const QFontMetricsF fm(f);
        const QRectF box = segmentRect(i);
        const double iconW = s.icon.isNull() ? 0 : kIconSize + 4;
        const QString label = text_fit::elided(this, fm, s.label, box.width() - iconW - 8);
        const double textW = fm.horizontalAdvance(label);
        // Icon and label are centred as one group, using the width of the elided text.
        double x = box.center().x() - (textW + iconW) / 2.0;
        if (!s.icon.isNull()) {
            const QPixmap pm = s.icon.pixmap(kIconSize, kIconSize, selected ? QIcon::Normal : QIcon::Disabled);
            p.drawPixmap(QPointF(x, box.center().y() - kIconSize / 2.0), pm);
            x += iconW;
        }
        p.setPen(color);
        p.drawText(QRectF(x, box.top(), textW + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        p.setPen(Qt::NoPen);
    }
}
