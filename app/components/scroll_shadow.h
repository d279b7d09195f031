#pragma once
// Fade bands over a scrolling list, shown only while more content lies beyond that
// edge: 40 high across the full width, from the surface colour (full, then 45 % at 35 %
// of the band) to transparent; they ignore the pointer and switch without animation.

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

class ScrollShadow : public QWidget {
    Q_OBJECT
public:
    // `child` is the scroll view; its vertical scroll bar is the controller. Takes
    // ownership of `child`.
    ScrollShadow(QAbstractScrollArea *child, QColor color, QWidget *parent = nullptr);

    static constexpr int kBandHeight = 40;

    double topOpacity() const { return m_top; }
    double bottomOpacity() const { return m_bottom; }
    QAbstractScrollArea *child() const { return m_child; }
    // Works the opacities out from the controller now.
    void updateShadows();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Band;
    QPointer<QAbstractScrollArea> m_child;
    QPointer<QScrollBar> m_controller;
    Band *m_topBand;
    Band *m_bottomBand;
    QColor m_color;
    double m_top = 0.0;
    double m_bottom = 0.0;
};
