#pragma once
// The log viewer: the entries of the in-memory log as they were when the page opened or
// was last refreshed, one row each (time, level letter in its colour, message), with
// buttons to copy the whole log compressed for support and to clear it.

#include "screens/dash/settings/support/log_page_state.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QTextEdit;
class QToolButton;

class LogPage : public QWidget {
    Q_OBJECT
public:
    explicit LogPage(QWidget *parent = nullptr);

    LogPageState *state() const { return m_state; }
    // The top bar's title.
    QString title() const;
    // The rows as shown, one line each.
    QString shownText() const;
    bool showsEmptyText() const;
    // The colour the row's level letter is drawn in (row 0 is the oldest).
    QColor letterColour(int row) const;
    QToolButton *copyButton() const { return m_copy; }
    QToolButton *clearButton() const { return m_clear; }
    QToolButton *refreshButton() const { return m_refresh; }
    QTextEdit *list() const { return m_list; }

    // The colour of a level's letter in the current theme.
    static QColor levelColour(LogLevel level);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void render();
    void restyle();
    void placeRefreshButton();

    LogPageState *m_state;
    QLabel *m_title;
    QStackedWidget *m_body;
    QLabel *m_empty;
    QTextEdit *m_list;
    QToolButton *m_copy;
    QToolButton *m_clear;
    QToolButton *m_refresh;
};
