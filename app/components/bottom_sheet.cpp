/*
 * Builds, sizes and paints the sheet's content, while platform::showSheet does the showing.
 * Children go into a column inside a scroll area, and sizeHint() adds up the content, the handle
 * and the bottom space, then caps the sum by the window's height. A result travels from
 * closeSheet() through platform::Sheet::finish to the coroutine waiting in showAppBottomSheet().
 */
#include "components/bottom_sheet.h"

#include "app_theme.h"
#include "platform/navigation.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

// sizeHint() of the wrapper counts this height as a plain 20, so the two must change together.
SheetHandle::SheetHandle(QWidget *parent) : QWidget(parent) { setFixedHeight(20); }

void SheetHandle::paintEvent(QPaintEvent *) {
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = t.onSurface;
    c.setAlpha(t.dark ? 70 : 55);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Centred both ways: in a handle 360 wide the bar runs from x 160 to 200, with 8 pixels above
    // and below it.
    p.drawRoundedRect(QRectF(width() / 2.0 - 20, 8, 40, 4), 2, 2);
}

QColor sheetSurface(const AppTheme &theme) { return theme.dark ? theme.surfaceVariant : theme.surface; }

void paintSheetSurface(QWidget *widget, int radius) {
    const AppTheme &t = AppTheme::current();
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(widget->rect());
    QPainterPath path;
    // Rounded top corners, square bottom ones.
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + radius);
    // The corner itself is the control point of the curve. With a radius of 16 the edge leaves the
    // left side at y 16 and meets the top at x 16.
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.right(), r.bottom() + 1);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(sheetSurface(t));
    p.drawPath(path);
}

BottomSheetWrapper::BottomSheetWrapper(std::vector<QWidget *> children, bool avoidKeyboard, QWidget *parent)
    : QWidget(parent), m_avoidKeyboard(avoidKeyboard), m_scroll(new QScrollArea(this)), m_body(new QWidget()) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, bottomSpace());
    outer->setSpacing(0);
    outer->addWidget(new SheetHandle(this));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls inside, never to the scrolling frame itself.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(20, 4, 20, 0);
    m_column->setSpacing(10);
    // Ties the body's size limits to the column's, so when the sheet is capped the body keeps its
    // minimum height and scrolls instead of being squashed.
    m_column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_scroll->setWidget(m_body);
    // After setWidget, which makes the body fill itself with the window colour: the
    // sheet's surface shows through.
    m_body->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    for (QWidget *child : children) addChild(child);
}

void BottomSheetWrapper::addChild(QWidget *child) { m_column->addWidget(child); }

// With avoidKeyboard set, a keyboard inset of 300 gives 316 and the safe area is ignored; without
// it, a safe-area inset of 20 gives 36.
int BottomSheetWrapper::bottomSpace(int keyboardInset, int safeAreaInset) const {
    return kBottomSpace + (m_avoidKeyboard ? keyboardInset : safeAreaInset);
}

int BottomSheetWrapper::maxHeight() const {
    const QWidget *w = window();
    // Until the sheet is placed in a window, window() is the sheet itself, and a limit taken from
    // its own height would feed back into its size. The large number stands for no limit.
    if (w == this || !w) return 100000;
    return int(w->height() * kMaxHeightFraction);
}

QSize BottomSheetWrapper::sizeHint() const {
    // A body of 500 needs 500 + 20 + 16 = 536. In a window 600 high the cap is 510, so the content
    // scrolls.
    const int content = m_body->sizeHint().height() + 20 + bottomSpace();
    return QSize(QWidget::sizeHint().width(), std::min(content, maxHeight()));
}

// At most 80, so a layout may shrink the sheet well below its content; a sheet with less content
// keeps its own smaller height.
QSize BottomSheetWrapper::minimumSizeHint() const { return QSize(0, std::min(sizeHint().height(), 80)); }

void BottomSheetWrapper::showEvent(QShowEvent *event) {
    // The sheet host fills content with the window colour; the surface is drawn here.
    setAutoFillBackground(false);
    QWidget::showEvent(event);
}

void BottomSheetWrapper::paintEvent(QPaintEvent *) { paintSheetSurface(this, kCornerRadius); }

QCoro::Task<nlohmann::json> showAppBottomSheet(QWidget *context, BottomSheetWrapper *sheet) {
    auto result = co_await platform::showSheet(context, sheet);
    co_return result;
}

void closeSheet(QWidget *widget, nlohmann::json result) {
    if (auto *sheet = platform::Sheet::of(widget)) sheet->finish(std::move(result));
}
