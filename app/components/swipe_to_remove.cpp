/*
 * Slides a child widget to the left over a background in the error colour, and asks an
 * asynchronous question once it is moved far enough. A drag, a key and the context menu all end in
 * swipeAway(), which holds m_asking while the answer is awaited so that no second question starts.
 * Both the drag and the animation move the child through setOffset(), which keeps m_offset and the
 * child's position in step.
 */
#include "components/swipe_to_remove.h"

#include "app_theme.h"
#include "components/icons.h"
#include "platform/async.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

SwipeToRemove::SwipeToRemove(QWidget *child, Confirm confirm, QWidget *parent)
    : QWidget(parent), m_child(child), m_confirm(std::move(confirm)), m_slide(new QVariantAnimation(this)) {
    m_child->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    // The wrapper takes over the child's size policy, and forwards its size hints, so a layout
    // treats the row as it would the child.
    setSizePolicy(m_child->sizePolicy());
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setOffset(v.toInt()); });
}

QSize SwipeToRemove::sizeHint() const { return m_child->sizeHint(); }

QSize SwipeToRemove::minimumSizeHint() const { return m_child->minimumSizeHint(); }

void SwipeToRemove::resizeEvent(QResizeEvent *) { m_child->setGeometry(-m_offset, 0, width(), height()); }

void SwipeToRemove::setOffset(int offset) {
    // The lower bound stops a drag to the right at the rest position.
    m_offset = std::clamp(offset, 0, width());
    m_child->setGeometry(-m_offset, 0, width(), height());
    update();
}

void SwipeToRemove::slideTo(int offset) {
    m_slide->stop();
    m_slide->setStartValue(m_offset);
    m_slide->setEndValue(offset);
    m_slide->start();
}

QCoro::Task<bool> SwipeToRemove::swipeAway() {
    if (m_asking || !m_confirm) co_return false;
    // The row can be destroyed while the answer is awaited; after that only locals may be used,
    // which is why the check comes before m_asking is touched.
    QPointer<SwipeToRemove> self(this);
    m_asking = true;
    slideTo(width());
    auto ask = m_confirm();
    const bool removed = co_await std::move(ask);
    if (!self) co_return removed;
    m_asking = false;
    if (!removed) slideTo(0);
    co_return removed;
}

void SwipeToRemove::paintEvent(QPaintEvent *) {
    // At rest the child covers the whole row. Once moved, it still paints above this background,
    // so only the strip it has left shows.
    if (m_offset <= 0) return;
    const AppTheme &t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.error);
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 16, 16);
    const int mark = 22;
    icons::paint(p, icons::Icon::trash, QRectF(width() - 24 - mark, (height() - mark) / 2.0, mark, mark), t.onError);
}

void SwipeToRemove::mousePressEvent(QMouseEvent *event) {
    // Adding the offset gives the place the press would have with the row at rest: a press at 200
    // with the row out by 30 stores 230, and a move to 180 then gives an offset of 50.
    if (event->button() == Qt::LeftButton && !m_asking) m_pressX = int(event->position().x()) + m_offset;
    QWidget::mousePressEvent(event);
}

void SwipeToRemove::mouseMoveEvent(QMouseEvent *event) {
    // Only from right to left.
    if (m_pressX) setOffset(*m_pressX - int(event->position().x()));
    QWidget::mouseMoveEvent(event);
}

void SwipeToRemove::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_pressX) return QWidget::mouseReleaseEvent(event);
    m_pressX.reset();
    // In a row 300 wide, an offset of 100 asks and 99 springs back.
    if (m_offset >= width() * kRemoveFraction) platform::spawn(swipeAway(), QStringLiteral("swipe to remove"));
    else slideTo(0);
}

void SwipeToRemove::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        platform::spawn(swipeAway(), QStringLiteral("swipe to remove"));
        return;
    }
    QWidget::keyPressEvent(event);
}

void SwipeToRemove::contextMenuEvent(QContextMenuEvent *event) {
    if (m_removeText.isEmpty() || m_asking) return QWidget::contextMenuEvent(event);
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SwipeToRemove> self(this);
    menu->addAction(m_removeText, this, [self] {
        if (self) platform::spawn(self->swipeAway(), QStringLiteral("swipe to remove"));
    });
    // From the keyboard the menu opens at the row, not where the pointer happens to be.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(width() / 2, height() / 2))
                                                                     : event->globalPos();
    menu->popup(at);
    event->accept();
}
