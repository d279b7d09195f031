/*
 * Shows a message card that slides down and fades in at the top of a window, then leaves the same
 * way. presentToast() finds the window and creates the widget, whose constructor lays out the text
 * and starts both the fade-in and the timer. The timer or a click calls dismiss(), which runs the
 * same animation back to 0; its end emits removed(), and the toast is then deleted. m_progress
 * drives both the position and the opacity.
 */
#include "components/toast_widget.h"

#include "app_theme.h"
#include "platform/durations.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {
constexpr int kSideMargin = 20;
constexpr int kTopMargin = 12;
constexpr int kShadow = 8; // room for the drop shadow around the card
constexpr int kPadH = 14;
constexpr int kPadV = 12;
constexpr int kToastIconSize = 18;
constexpr int kGap = 10;
constexpr int kMaxLines = 3;

QFont toastFont() {
    QFont f;
    // This gives 10.125 points, which is 13.5 pixels at 96 dots per inch; setPixelSize() takes
    // only whole pixels.
    f.setPointSizeF(13.5 * 0.75); // 13.5 logical pixels
    f.setWeight(QFont::Medium);
    return f;
}

// The window of `context`: its own when it is a widget, else that of the nearest
// widget among its parents.
QWidget *windowOf(QObject *context) {
    for (QObject *o = context; o; o = o->parent())
        if (auto *w = qobject_cast<QWidget *>(o)) return w->window();
    return nullptr;
}

} // namespace

void presentToast(QObject *context, const ToastRequest &request) {
    QWidget *window = windowOf(context);
    // Without a window there is nothing to show the toast on, and the request is dropped.
    if (!window) return;
    auto *toast = new ToastWidget(window, request.message, request.kind, request.duration);
    // removed() is emitted from a handler of the toast's own animation, so the deletion waits for
    // the event loop instead of destroying the object in the middle of it.
    QObject::connect(toast, &ToastWidget::removed, toast, &QObject::deleteLater);
}

std::pair<QColor, QColor> ToastWidget::colors(ToastKind kind, bool dark) {
    // Every text reads at 4.5:1 or more on its background: the deep green and red are
    // lightened on the dark backgrounds, the amber darkened on the light one.
    switch (kind) {
    case ToastKind::success: return {dark ? QColor(0x66BB6A) : QColor(0x2E7D32), dark ? QColor(0x1B3A1E) : QColor(0xE8F5E9)};
    case ToastKind::error: return {dark ? QColor(0xE57373) : QColor(0xC62828), dark ? QColor(0x3A1B1B) : QColor(0xFFEBEE)};
    case ToastKind::info: return {dark ? QColor(0x64B5F6) : QColor(0x1565C0), dark ? QColor(0x1B2A3A) : QColor(0xE3F2FD)};
    case ToastKind::warning: return {dark ? QColor(0xF57F17) : QColor(0xA85400), dark ? QColor(0x3A321B) : QColor(0xFFF8E1)};
    }
    // A kind that no case covers gets the light info colours, whatever the theme.
    return {QColor(0x1565C0), QColor(0xE3F2FD)};
}

ToastWidget::ToastWidget(QWidget *window, QString message, ToastKind kind, std::chrono::milliseconds duration)
    : QWidget(window), m_message(std::move(message)), m_kind(kind), m_duration(duration) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    // A child widget is not told when its parent is resized, so the toast watches the window's
    // events.
    window->installEventFilter(this);
    // The order matters: applyProgress() reads the height that layoutText() sets, and it must
    // place the toast at progress 0 before show(), or the first frame could appear in the wrong
    // place.
    layoutText();
    applyProgress(0.0);
    show();
    raise();

    m_anim.setStartValue(0.0);
    m_anim.setEndValue(1.0);
    m_anim.setDuration(int(platform::durations::toastFadeIn().count()));
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { applyProgress(v.toDouble()); });
    connect(&m_anim, &QVariantAnimation::finished, this, [this] {
        // The end of the fade-in arrives here too; m_dismissing tells the two apart, and m_removed
        // keeps the signal to a single emission.
        if (m_dismissing && !m_removed) {
            m_removed = true;
            hide();
            emit removed();
        }
    });
    m_anim.start();

    m_timer.setCallback([this] { dismiss(); });
    // The timer starts together with the fade-in, so the duration includes it.
    m_timer.start(m_duration);
}

void ToastWidget::layoutText() {
    QWidget *window = parentWidget();
    const int outer = window ? window->width() - 2 * kSideMargin : 360;
    // In a window 400 wide, outer is 360 and the text gets 360 - 28 - 18 - 10 = 304. The floor of
    // 40 keeps a usable line width in a very narrow window.
    const int textWidth = std::max(40, outer - 2 * kPadH - kToastIconSize - kGap);
    const QFont font = toastFont();
    QFontMetricsF fm(font);

    // Lay the text out in lines; the third one takes the rest and is cut with "…".
    m_lines.clear();
    QTextLayout layout(m_message, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    // Lines beyond the third are laid out as well, since their number tells whether the text has
    // to be cut.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(textWidth);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    for (int i = 0; i < ranges.size() && i < kMaxLines; ++i) {
        if (i == kMaxLines - 1 && ranges.size() > kMaxLines) {
            // The third line starts from all the remaining text, with line breaks turned into
            // spaces, so the ellipsis falls at the end of a full line. A text of exactly three
            // lines does not come here.
            const QString rest = m_message.mid(ranges[i].first).simplified();
            m_lines << fm.elidedText(rest, Qt::ElideRight, textWidth);
        } else {
            m_lines << m_message.mid(ranges[i].first, ranges[i].second).trimmed();
        }
    }
    if (m_lines.isEmpty()) m_lines << QString();

    const int textHeight = int(std::ceil(fm.lineSpacing() * m_lines.size()));
    // The icon sets the least height: one line of 16 gives 18 + 24 = 42 for the card and 58 with
    // the shadow, while three lines give 72 and 88.
    const int cardHeight = std::max(kToastIconSize, textHeight) + 2 * kPadV;
    resize(outer + 2 * kShadow, cardHeight + 2 * kShadow);
}

void ToastWidget::applyProgress(double t) {
    m_progress = t;
    const double slide = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    const int cardHeight = height() - 2 * kShadow;
    const int targetY = kTopMargin - kShadow;
    // For a card 42 high, y goes from 4 - 42 = -38 at progress 0 to 4 at progress 1. Halfway the
    // eased slide is 0.875, which gives -1.
    const int y = int(std::round(targetY - (1.0 - slide) * cardHeight));
    move(kSideMargin - kShadow, y);
    update();
}

void ToastWidget::dismiss() {
    m_timer.stop();
    if (m_dismissing) return; // the fade-out goes on from where it is
    m_dismissing = true;
    // Stopping midway does not emit finished(), so the toast is not removed before its fade-out
    // has run.
    m_anim.stop();
    // Starts from the present progress, so a click during the fade-in turns the toast back without
    // a jump.
    m_anim.setStartValue(m_progress);
    m_anim.setEndValue(0.0);
    m_anim.setDuration(int(std::max<qint64>(1, platform::durations::toastFadeOut().count())));
    m_anim.start();
}

bool ToastWidget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        layoutText();
        // The new width can change the number of lines and so the height, on which the position
        // depends while the toast is sliding.
        applyProgress(m_progress);
    }
    return QWidget::eventFilter(watched, event);
}

void ToastWidget::mousePressEvent(QMouseEvent *) { dismiss(); }

void ToastWidget::paintIcon(QPainter &p, const QRectF &box, const QColor &color) const {
    p.save();
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The inset keeps the outline inside the box, as half of its 1.8 width lies outside the path.
    const QRectF r = box.adjusted(1.5, 1.5, -1.5, -1.5);
    const QPointF c = r.center();
    switch (m_kind) {
    case ToastKind::success: {
        p.setPen(pen);
        p.drawEllipse(r);
        QPainterPath check;
        check.moveTo(c.x() - r.width() * 0.22, c.y() + r.height() * 0.02);
        check.lineTo(c.x() - r.width() * 0.05, c.y() + r.height() * 0.18);
        check.lineTo(c.x() + r.width() * 0.24, c.y() - r.height() * 0.15);
        p.drawPath(check);
        break;
    }
    case ToastKind::error:
    case ToastKind::info: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(r);
        QPen mark(QColor(Qt::white), 2.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(mark);
        const bool info = m_kind == ToastKind::info;
        // The two marks mirror each other. With r 15 high, the error's bar runs from 3.6 above the
        // centre to 0.75 below it, with the dot 3.6 below; the info's bar runs from 0.3 above to
        // 3.6 below, with the dot 3.3 above.
        const double top = c.y() + (info ? -0.02 : -0.24) * r.height();
        const double bottom = c.y() + (info ? 0.24 : 0.05) * r.height();
        p.drawLine(QPointF(c.x(), top), QPointF(c.x(), bottom));
        const double dotY = info ? c.y() - 0.22 * r.height() : c.y() + 0.24 * r.height();
        p.drawPoint(QPointF(c.x(), dotY));
        break;
    }
    case ToastKind::warning: {
        QPainterPath tri;
        tri.moveTo(c.x(), r.top());
        tri.lineTo(r.right(), r.bottom() - 0.5);
        tri.lineTo(r.left(), r.bottom() - 0.5);
        tri.closeSubpath();
        // An outline in the fill's own colour with round joins softens the triangle's corners.
        p.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(tri);
        QPen mark(QColor(Qt::white), 1.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(mark);
        p.drawLine(QPointF(c.x(), r.top() + r.height() * 0.38), QPointF(c.x(), r.top() + r.height() * 0.66));
        p.drawPoint(QPointF(c.x(), r.top() + r.height() * 0.82));
        break;
    }
    }
    p.restore();
}

void ToastWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The opacity has its own easing: halfway through it is 0.75. It holds for everything painted
    // below, the shadow and the icon included.
    p.setOpacity(QEasingCurve(QEasingCurve::OutQuad).valueForProgress(m_progress));
    const bool dark = AppTheme::current().dark;
    const auto [fg, bg] = colors(m_kind, dark);
    const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);

    // Soft shadow: a few widening translucent outlines below the card.
    p.setPen(Qt::NoPen);
    // The layers overlap, so the shadow is darkest next to the card. The widest reaches 4.8 to the
    // sides, 2.4 above and 7.2 below, within the 8 pixels kept free around the card.
    for (int i = kShadow; i > 0; --i) {
        QColor s(0, 0, 0, dark ? 10 : 6);
        p.setBrush(s);
        p.drawRoundedRect(card.adjusted(-i * 0.6, -i * 0.3, i * 0.6, i * 0.9), 12 + i * 0.5, 12 + i * 0.5);
    }
    p.setBrush(bg);
    p.drawRoundedRect(card, 12, 12);

    const QFont font = toastFont();
    QFontMetricsF fm(font);
    const double textHeight = fm.lineSpacing() * m_lines.size();
    const double contentHeight = std::max<double>(kToastIconSize, textHeight);
    const double top = card.top() + (card.height() - contentHeight) / 2.0;
    // The lower of icon and text is centred on the taller: beside three lines of 16 the icon
    // starts 15 below the top of the text.
    const QRectF iconBox(card.left() + kPadH, top + (contentHeight - kToastIconSize) / 2.0, kToastIconSize, kToastIconSize);
    paintIcon(p, iconBox, fg);

    p.setFont(font);
    p.setPen(fg);
    const double textLeft = iconBox.right() + kGap;
    double y = top + (contentHeight - textHeight) / 2.0;
    for (const QString &line : m_lines) {
        // drawText() at a point takes the baseline, so the ascent is added to the top of the line.
        p.drawText(QPointF(textLeft, y + fm.ascent()), line);
        y += fm.lineSpacing();
    }
}
