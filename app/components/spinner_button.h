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
    // Drawn on a surface of the primary colour: filled with the on-primary colour, its
    // label and spinner in the primary colour.
    void setOnPrimary(bool onPrimary) { m_onPrimary = onPrimary; update(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    bool m_loading = false;
    bool m_blocked = false;
    int m_angle = 0;
    int m_labelPixels = 16;
    bool m_onPrimary = false;
    QTimer m_spin;
};

// A small spinner (`color`, `size` wide) in the middle of `button` in place of its
// `text` while `busy`: the button keeps the width of its text meanwhile, and shows the
// text again when the work ends. Whether it takes clicks is the caller's to set.
class ActivitySpinner;
ActivitySpinner *showBusy(QPushButton *button, bool busy, const QString &text, const QColor &color, int size = 16);

// A small spinning activity indicator.
void paintSpinner(class QPainter &p, const QRectF &box, const QColor &color, int angle);
