/*
 * Keeps a stack of pages with one shown, and lays modal sheets over the window. Navigator changes
 * its own page list together with the QStackedWidget, then emits pagesChanged; pages it removes
 * are deleted later from the event loop. Sheets enter a shared list whose order decides which of
 * them holds the focus. Closing one goes through finish(), which takes it off the list, gives the
 * focus back and emits the result that showSheet() awaits.
 */
#include "platform/navigation.h"

#include "platform/async.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace platform {

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent) {}

Navigator *Navigator::of(QWidget *widget) {
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *nav = qobject_cast<Navigator *>(w)) return nav;
    }
    return nullptr;
}

// The null check covers pages already destroyed elsewhere, whose QPointer in m_pages has become
// null.
void Navigator::discard(QWidget *page) {
    if (!page) return;
    removeWidget(page);
    page->hide();
    // A page may be the sender of the call that removes it: delete it from the loop.
    page->deleteLater();
}

void Navigator::setHome(QWidget *home) {
    if (!m_pages.empty() && m_home && m_pages.front() == m_home) {
        if (m_home == home) return;
        QWidget *old = m_home;
        insertWidget(0, home);
        m_pages.front() = home;
        m_home = home;
        // With other pages above it the new home is swapped in unseen. It is shown at once only
        // when it is the sole page.
        if (m_pages.size() == 1) setCurrentWidget(home);
        discard(old);
        emit pagesChanged();
        return;
    }
    if (m_pages.empty() && !m_home) {
        m_home = home;
        m_pages.emplace_back(home);
        addWidget(home);
        setCurrentWidget(home);
        emit pagesChanged();
        return;
    }
    // The home page was removed from the stack for good.
    home->deleteLater();
}

void Navigator::push(QWidget *page) {
    m_pages.emplace_back(page);
    addWidget(page);
    setCurrentWidget(page);
    focusTop();
    emit pagesChanged();
}

bool Navigator::pop() {
    if (m_pages.size() <= 1) return false;
    QWidget *page = m_pages.back();
    m_pages.pop_back();
    // The page below becomes current before the old one is removed, so QStackedWidget does not
    // pick a page itself. top() skips destroyed pages: with A, a destroyed page and C, popping C
    // shows A.
    if (QWidget *below = top()) setCurrentWidget(below);
    discard(page);
    focusTop();
    emit pagesChanged();
    return true;
}

void Navigator::focusTop() {
    // A page pushed behind a sheet leaves the focus in the sheet.
    QWidget *page = top();
    if (!page) return;
    QWidget *focused = QApplication::focusWidget();
    // Focus already inside the page, or in another window, is left alone.
    if (focused && (page->isAncestorOf(focused) || focused->window() != window())) return;
    for (Sheet *sheet : Sheet::openSheets())
        if (sheet->window() == window()) return;
    // The navigator itself takes the focus, so that Escape arrives in keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

void Navigator::keyPressEvent(QKeyEvent *event) {
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier || m_pages.size() <= 1) {
        QStackedWidget::keyPressEvent(event);
        return;
    }
    QWidget *page = top();
    // The search covers nested children, and the first button that is marked, visible and enabled
    // wins. Its click replaces the pop, so the button's own handler has to leave the page.
    for (QAbstractButton *button : page->findChildren<QAbstractButton *>()) {
        if (button->property("navigatesBack").toBool() && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
    }
    pop();
}

void Navigator::replace(QWidget *page) {
    if (m_pages.empty()) {
        push(page);
        return;
    }
    QWidget *old = m_pages.back();
    m_pages.back() = page;
    addWidget(page);
    setCurrentWidget(page);
    // With the home page gone, a later setHome() finds no home to swap and discards the page it is
    // given.
    if (old == m_home) m_home = nullptr;
    discard(old);
    emit pagesChanged();
}

void Navigator::pushAndRemoveAll(QWidget *page) {
    // The old list is set aside so that the new page is current before the others are discarded.
    auto old = std::move(m_pages);
    m_pages.clear();
    m_pages.emplace_back(page);
    addWidget(page);
    setCurrentWidget(page);
    m_home = nullptr;
    for (auto &p : old) discard(p);
    emit pagesChanged();
}

QWidget *Navigator::top() const {
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if (*it) return *it;
    }
    return nullptr;
}

std::vector<QWidget *> Navigator::pages() const {
    std::vector<QWidget *> out;
    for (const auto &p : m_pages) {
        if (p) out.push_back(p);
    }
    return out;
}

// ---- sheets ----

namespace {

// Sheets in order of opening. A sheet destroyed along with its window never passes through
// finish(); its entry turns null and openSheets() skips it.
QList<QPointer<Sheet>> &sheetRegistry() {
    static QList<QPointer<Sheet>> sheets;
    return sheets;
}

} // namespace

// The widget to return the focus to is noted in the initialiser list, before takeFocus() moves the
// focus into the sheet.
Sheet::Sheet(QWidget *window, QWidget *content)
    : QWidget(window), m_content(content), m_returnFocus(QApplication::focusWidget()) {
    setAttribute(Qt::WA_StyledBackground, false);
    content->setParent(this);
    content->setAutoFillBackground(true);
    window->installEventFilter(this);
    sheetRegistry().append(this);
    place();
    show();
    raise();
    content->show();
    takeFocus();
    // Focus that lands outside the newest sheet of this window (a click through, a
    // page that takes it) is brought back in.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Losing the focus altogether and focus in another window are accepted. Only the topmost
        // sheet acts, or two sheets on one window would pull the focus back and forth.
        if (!now || m_finished || now == this || isAncestorOf(now) || now->window() != this->window() || !isTopmost()) return;
        takeFocus();
    });
}

QList<Sheet *> Sheet::openSheets() {
    QList<Sheet *> out;
    for (const QPointer<Sheet> &s : sheetRegistry())
        if (s && !s->m_finished) out << s.data();
    return out;
}

void Sheet::closeAll() {
    // Newest first, so each one's focus goes back into the one below until none is left.
    const QList<Sheet *> open = openSheets();
    // The walk runs over a copy, since finish() edits the registry. The pointers outlast the call
    // because finish() only schedules the deletion.
    for (auto it = open.crbegin(); it != open.crend(); ++it) (*it)->finish(nullptr);
}

bool Sheet::isTopmost() const {
    const QList<Sheet *> open = openSheets();
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        if ((*it)->window() == window()) return *it == this;
    return false;
}

// Qt's focus chain is a ring through the whole window, so the walk starts at the content, skips
// widgets outside it and ends on coming back to it. Widgets with a focus proxy are left out: the
// proxy would receive their focus, and focusNextPrevChild() could not find them as the current
// position.
QList<QWidget *> Sheet::focusChain() const {
    QList<QWidget *> chain;
    for (QWidget *w = m_content->nextInFocusChain(); w && w != m_content; w = w->nextInFocusChain()) {
        if (!m_content->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(m_content) && w->isEnabled() &&
            !chain.contains(w))
            chain << w;
    }
    return chain;
}

void Sheet::takeFocus() {
    const QList<QWidget *> chain = focusChain();
    // A control before the scroll area that merely holds the content.
    for (QWidget *w : chain) {
        if (!qobject_cast<QAbstractScrollArea *>(w)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // With nothing but scroll areas the first one is taken; with no candidate at all the sheet
    // itself, so Escape still closes it.
    if (!chain.isEmpty()) chain.first()->setFocus(Qt::OtherFocusReason);
    else setFocus(Qt::OtherFocusReason);
}

bool Sheet::focusNextPrevChild(bool next) {
    const QList<QWidget *> chain = focusChain();
    if (chain.isEmpty()) {
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype n = chain.size();
    // Adding n - 1 steps back without a negative remainder. With three widgets, back from 0 gives
    // (0 + 2) % 3 = 2 and forward from 2 gives 0. Focus outside the chain starts at the first or
    // last widget.
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Returning true tells Qt the move is done, which keeps Tab from leaving the sheet.
    return true;
}

void Sheet::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        finish(nullptr);
        return;
    }
    QWidget::keyPressEvent(event);
}

Sheet *Sheet::of(QWidget *widget) {
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *s = qobject_cast<Sheet *>(w)) return s;
    }
    return nullptr;
}

void Sheet::place() {
    QWidget *window = parentWidget();
    if (!window) return;
    setGeometry(window->rect());
    const int width = window->width();
    const int maxHeight = window->height() * 9 / 10;
    // The content gets its preferred height, at least its minimum hint, but no more than nine
    // tenths of the window. In a window 800 high, hints of 300 and 350 give 350 and a top edge at
    // 450; a hint of 1000 is cut to 720.
    const int h = std::min(maxHeight, std::max(m_content->sizeHint().height(), m_content->minimumSizeHint().height()));
    m_content->setGeometry(0, window->height() - h + m_dragOffset, width, h);
}

bool Sheet::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

namespace {

// A release within this time of the last move keeps the pointer's speed; a later one
// comes after the pointer stood still.
constexpr quint64 kFlingWindowMs = 40;
// The speed down, in pixels per second, from which a release closes the sheet however
// little it was dragged (and up, from which it stays).
constexpr qreal kFlingSpeed = 700;

} // namespace

void Sheet::mousePressEvent(QMouseEvent *event) {
    if (!m_content->geometry().contains(event->position().toPoint())) {
        finish(nullptr);
        return;
    }
    // A press on the content that none of its controls took: a drag may begin.
    if (event->button() != Qt::LeftButton) return;
    // A press during the slide back catches the content where it is.
    if (m_settle) m_settle->stop();
    const qreal y = event->globalPosition().y();
    // The start is shifted by the present offset so that the content does not jump: a press at 500
    // with offset 30 stores 470, and the first move continues from 30. Content already displaced
    // counts as moving and needs no drag distance.
    m_drag = Drag{y - m_dragOffset, m_dragOffset > 0, y, event->timestamp(), 0};
}

void Sheet::mouseMoveEvent(QMouseEvent *event) {
    if (!m_drag || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const qreal y = event->globalPosition().y();
    const qreal down = y - m_drag->startY;
    // An upward move gives a negative distance, so it cannot begin a drag.
    if (!m_drag->moving && down < QApplication::startDragDistance()) return;
    m_drag->moving = true;
    const quint64 time = event->timestamp();
    // Events with the same timestamp keep the previous speed, which avoids dividing by zero. For
    // example, 12 pixels in 16 ms are 750 pixels per second.
    if (time > m_drag->lastTime) m_drag->speed = (y - m_drag->lastY) * 1000.0 / qreal(time - m_drag->lastTime);
    m_drag->lastY = y;
    m_drag->lastTime = time;
    setDragOffset(std::max(0, qRound(down)));
}

void Sheet::mouseReleaseEvent(QMouseEvent *event) {
    if (!m_drag || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const Drag drag = *m_drag;
    m_drag.reset();
    // A plain click on content at rest ends here.
    if (!drag.moving) return;
    const qreal speed = event->timestamp() <= drag.lastTime + kFlingWindowMs ? drag.speed : 0.0;
    // A fast release is decided by its direction alone, a slow one by distance. With content 400
    // high, a slow release at 201 closes and at 200 slides back; flung up at 800 pixels per second
    // it stays even from 300.
    const bool close = std::abs(speed) >= kFlingSpeed ? speed > 0 : m_dragOffset > m_content->height() / 2;
    if (close) finish(nullptr);
    else settle();
}

void Sheet::setDragOffset(int offset) {
    if (offset == m_dragOffset) return;
    m_dragOffset = offset;
    place();
}

void Sheet::settle() {
    if (m_dragOffset == 0) return;
    if (!m_settle) {
        m_settle = new QVariantAnimation(this);
        m_settle->setDuration(200);
        m_settle->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_settle, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { setDragOffset(value.toInt()); });
    }
    m_settle->stop();
    // Starts from wherever the drag ended; the one animation object is reused for later slides.
    m_settle->setStartValue(m_dragOffset);
    m_settle->setEndValue(0);
    m_settle->start();
}

void Sheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
}

void Sheet::finish(nlohmann::json result) {
    if (m_finished) return;
    // Set before anything else, since hiding and moving the focus below run the focusChanged
    // handler, which must no longer pull the focus back.
    m_finished = true;
    sheetRegistry().removeAll(this);
    // Asked before hide(), because hiding a widget takes the focus out of it.
    const bool hadFocus = QApplication::focusWidget() == this || isAncestorOf(QApplication::focusWidget());
    hide();
    // Focus that the user has meanwhile put elsewhere is not moved.
    if (hadFocus && m_returnFocus && m_returnFocus->isVisible()) m_returnFocus->setFocus(Qt::OtherFocusReason);
    emit finished(result);
    deleteLater();
}

// Takes over the content: it becomes a child of the sheet, or is deleted at once when there is no
// window to show it in.
QCoro::Task<nlohmann::json> showSheet(QWidget *context, QWidget *content) {
    QWidget *window = context ? context->window() : nullptr;
    if (!window) {
        delete content;
        co_return nlohmann::json(nullptr);
    }
    auto *sheet = new Sheet(window, content);
    // When the context is the window itself, the sheet is its child and goes with it, so no
    // connection is needed.
    if (context != window)
        QObject::connect(context, &QObject::destroyed, sheet, [sheet] { sheet->finish(nullptr); });
    Deferred<nlohmann::json> done;
    QObject::connect(sheet, &Sheet::finished, sheet, [done](const nlohmann::json &r) mutable { done.resolve(r); });
    // Completes the wait when the sheet is destroyed without finish(), as when its window goes.
    // Without it the awaiting coroutine would stay suspended.
    QObject::connect(sheet, &QObject::destroyed, [done]() mutable { done.resolve(nlohmann::json(nullptr)); });
    auto result = co_await done;
    co_return result;
}

} // namespace platform
