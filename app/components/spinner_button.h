#pragma once
// A filled button of the application's look (48 high, radius from the theme) that can
// show a small spinning activity indicator in place of its label. While loading it is
// disabled, so a second click does nothing.

#include <QPushButton>
#include <QTimer>

class SpinnerButton : public QPushButton {
    Q_OBJECT
public:
    explicit SpinnerButton(const QString &text = QString(), QWidget *parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // Disabled for a reason other than loading (a cool-down, say).
    void setBlocked(bool blocked);
    void setLabelPixelSize(int pixels) { m_labelPixels = pixels; update(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    bool m_loading = false;
    bool m_blocked = false;
    int m_angle = 0;
    int m_labelPixels = 16;
    QTimer m_spin;
};

// A small spinning activity indicator.
void paintSpinner(class QPainter &p, const QRectF &box, const QColor &color, int angle);
