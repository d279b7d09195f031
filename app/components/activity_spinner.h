#pragma once
// A spinning activity indicator: a faint ring with a turning arc in one colour.

#include <QColor>
#include <QWidget>

class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(QColor color, int size = 18, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }
    // Turns the arc to a given position (the arc turns by itself while shown).
    void setAngle(int degrees);
    void setColor(const QColor &color);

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
