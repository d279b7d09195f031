#pragma once
// The node selector sheet: a drag handle; a header with the title, the number of nodes
// and the test of all nodes (a spinner with the progress while it runs); and the list
// of the selector group's members in their order, each with its rate, the member a group
// has picked and its latency bars (walking while a running test has no answer for the
// row yet). A row tap closes the sheet with the row's tag. Rows
// are drawn by a delegate, so a redraw costs the rows shown, however many nodes there
// are; redraws are gathered to at most one per frame.

#include "screens/dash/home/home_look.h"
#include "screens/dash/home/node_selector_state.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QListView;
class HomePageState;
class ScrollShadow;

class NodeSelectorSheet : public QWidget {
    Q_OBJECT
public:
    // The sheet's state is taken from `home` now.
    NodeSelectorSheet(HomePageState *home, HomeLook look, QWidget *parent = nullptr);

    static constexpr double kMaxHeightFraction = 0.65;

    NodeSelectorState *state() const { return m_state; }
    QListView *list() const { return m_list; }
    // The header's control: the test's button, or its spinner while a test runs.
    QWidget *testControl() const;
    // How many times the list was redrawn for the state's changes (tests).
    int redrawCount() const { return m_redraws; }
    // The row height at the sheet's scale.
    int rowHeight() const;
    // The walk of the rows' bars while a test runs.
    double walkValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    class TestControl;
    class Divider;
    class RowDelegate;
    class RowModel;

    void scheduleRedraw();
    void redraw();

    NodeSelectorState *m_state;
    HomeLook m_look;
    QLabel *m_title;
    QLabel *m_badge;
    TestControl *m_test;
    Divider *m_divider;
    QListView *m_list;
    ScrollShadow *m_shadow;
    QBasicTimer m_frame;
    QElapsedTimer m_walk;
    int m_redraws = 0;
    bool m_opened = false;
};
