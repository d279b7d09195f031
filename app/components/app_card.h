#pragma once
// The standard card: fills the available width, a rounded rectangle on the theme's card
// surface with a hairline border and one soft shadow below it; the child sits inside
// the caller's padding. A card that moves on screen (a notice sliding by) can keep its
// drawn frame to copy at every step instead of filling its rounded shapes anew.

#include <QMargins>
#include <QWidget>

class QPainter;
struct AppTheme;

class AppCard : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `child` (may be null and set later).
    explicit AppCard(QWidget *child = nullptr, QMargins padding = QMargins(16, 16, 16, 16), QWidget *parent = nullptr);

    static constexpr int kRadius = 16;
    // Room kept around the card for its shadow.
    static constexpr int kShadowSpace = 6;

    // Paints the card's shadow, surface and border in the bounds of a widget of its
    // kind, in the colours of `theme`.
    static void paintCard(QPainter &p, const QRect &bounds, const AppTheme &theme);

    // Keeps the drawn frame (shadow, surface, border) while its size and colours stay;
    // cards of one size and look share one copy.
    void setFrameKept(bool kept);
    bool frameKept() const { return m_frameKept; }

    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }
    QMargins padding() const { return m_padding; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child = nullptr;
    QMargins m_padding;
    bool m_frameKept = false;
};
