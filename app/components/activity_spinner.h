#pragma once
// A spinning activity indicator: a faint ring with a turning arc in one colour.

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(QColor color, int size = 18, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    // Turns the arc to a given position (the arc turns by itself while shown).
    void setAngle(int degrees);
    void setColor(const QColor &color);
    // The indicator drawn into `box` (a square) on `p`, its arc turned by `degrees`: for a
    // control that shows it in place of its own face.
    static void paint(QPainter &p, const QRectF &box, const QColor &color, int degrees);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QColor m_color;
    int m_size;
    int m_angle = 0;
    int m_timer = 0;
};
