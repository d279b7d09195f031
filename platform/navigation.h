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

#include <vector>

namespace platform {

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

private:
    void discard(QWidget *page);
    std::vector<QPointer<QWidget>> m_pages;
    QPointer<QWidget> m_home;
};

// A modal sheet over the whole top-level window of `context`: the content sits at the
// bottom edge over a dimmed backdrop; a click on the backdrop closes it without a value.
class Sheet : public QWidget {
    Q_OBJECT
public:
    // The sheet that shows `widget`, or null.
    static Sheet *of(QWidget *widget);

    // Closes the sheet with `result`; later calls do nothing.
    void finish(nlohmann::json result = nullptr);
    bool isFinished() const { return m_finished; }
    QWidget *content() const { return m_content; }

signals:
    void finished(const nlohmann::json &result);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend QCoro::Task<nlohmann::json> showSheet(QWidget *context, QWidget *content);
    Sheet(QWidget *window, QWidget *content);
    void place();

    QWidget *m_content;
    bool m_finished = false;
};

// Shows `content` as a sheet over the window of `context` and completes with the value
// given to Sheet::finish (null when dismissed or when the window went away).
QCoro::Task<nlohmann::json> showSheet(QWidget *context, QWidget *content);

} // namespace platform
