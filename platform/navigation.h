#pragma once
// Page navigation and modal sheets.
//
// A Navigator is a stack of full pages shown one at a time: push, pop, replace and
// push-and-remove-all. The bottom page is the "home" page that the root view may swap
// while it is still on the stack. Sheets are overlays on the top-level window that
// complete a task with the sheet's result.

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace platform {

// Escape goes back one page, as the page's own back control does: the top page's
// visible button marked with the property "navigatesBack" is clicked (so a page that
// finishes work on leaving does it), else the page is popped. A pushed page gets the
// keyboard focus when nothing inside it has it, so the key reaches the navigator.
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);

    // The navigator that shows `widget` (its nearest Navigator ancestor), or null.
    static Navigator *of(QWidget *widget);

    // Puts `home` at the bottom of the stack, replacing the previous home page, as long
    // as the home page is still on the stack. When it was removed (by pushAndRemoveAll)
    // the new page is discarded: the stack alone decides what is shown from then on.
    void setHome(QWidget *home);
    QWidget *home() const { return m_home; }

    void push(QWidget *page);
    // Removes the top page (never the last one); false when nothing was popped.
    bool pop();
    // Replaces the top page with `page`.
    void replace(QWidget *page);
    // Pushes `page` and removes every other page, so no back navigation remains.
    void pushAndRemoveAll(QWidget *page);

    QWidget *top() const;
    int depth() const { return int(m_pages.size()); }
    std::vector<QWidget *> pages() const;

signals:
    void pagesChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void discard(QWidget *page);
    void focusTop();
    std::vector<QPointer<QWidget>> m_pages;
    QPointer<QWidget> m_home;
};

// A modal sheet over the whole top-level window of `context`: the content sits at the
// bottom edge over a dimmed backdrop; a click on the backdrop or Escape closes it
// without a value. While it is open the keyboard focus stays inside it (Tab and
// Backtab go round its content); when it closes, the focus goes back where it was.
//
// The content can be dragged down with the mouse (or a finger, whose touches reach it as
// mouse events) wherever a press is not taken by a control of its own: its drag handle,
// labels, its surface. Let go more than half its height down, or flung down, it closes
// without a value; otherwise it slides back.
class Sheet : public QWidget {
    Q_OBJECT
public:
    // The sheet that shows `widget`, or null.
    static Sheet *of(QWidget *widget);
    // Closes every open sheet without a value (the session ended: nothing shown over the
    // signed-in pages may stay).
    static void closeAll();
    // The open sheets, oldest first.
    static QList<Sheet *> openSheets();

    // Closes the sheet with `result`; later calls do nothing.
    void finish(nlohmann::json result = nullptr);
    bool isFinished() const { return m_finished; }
    QWidget *content() const { return m_content; }

signals:
    void finished(const nlohmann::json &result);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend QCoro::Task<nlohmann::json> showSheet(QWidget *context, QWidget *content);
    Sheet(QWidget *window, QWidget *content);
    void place();
    // The content's widgets that take the focus by Tab, in focus order.
    QList<QWidget *> focusChain() const;
    void takeFocus();
    // The newest open sheet over this one's window is this one.
    bool isTopmost() const;
    // Moves the content `offset` pixels below its place.
    void setDragOffset(int offset);
    // Slides the content back to its place.
    void settle();

    // A drag of the content: where it began and the last pointer position with its time
    // (event times, in ms), and the pointer's speed down in pixels per second.
    struct Drag {
        qreal startY = 0;
        bool moving = false;
        qreal lastY = 0;
        quint64 lastTime = 0;
        qreal speed = 0;
    };

    QWidget *m_content;
    std::optional<Drag> m_drag;
    int m_dragOffset = 0;
    QPointer<QVariantAnimation> m_settle;
    QPointer<QWidget> m_returnFocus;
    bool m_finished = false;
};

// Shows `content` as a sheet over the window of `context` and completes with the value
// given to Sheet::finish (null when dismissed, or when the window or `context` went
// away: a sheet lives no longer than the page it was opened for).
QCoro::Task<nlohmann::json> showSheet(QWidget *context, QWidget *content);

} // namespace platform
