#pragma once
// A row that can be swiped from right to left to remove it: while it is dragged, the
// error colour with a delete mark shows behind it at the right. Released past a third
// of its width, it slides out and asks `confirm`; the row stays out when that answers
// true, and springs back otherwise. The Delete key does the same for a focused row, and
// so does the one entry of its context menu (a right click, or the menu key) once the
// row has a removal text.

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVariantAnimation;

class SwipeToRemove : public QWidget {
    Q_OBJECT
public:
    using Confirm = std::function<QCoro::Task<bool>()>;

    // Takes ownership of `child`.
    SwipeToRemove(QWidget *child, Confirm confirm, QWidget *parent = nullptr);

    static constexpr double kRemoveFraction = 1.0 / 3.0;
    static constexpr int kSlideMs = 200;

    QWidget *child() const { return m_child; }
    // The context menu's entry that removes the row (none while empty).
    void setRemoveText(const QString &text) { m_removeText = text; }
    QString removeText() const { return m_removeText; }
    // How far the row is moved to the left (0 at rest).
    int offset() const { return m_offset; }
    // A swipe done to its end, as a release past the threshold: the row slides out and
    // asks; true when it went.
    QCoro::Task<bool> swipeAway();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setOffset(int offset);
    void slideTo(int offset);

    QWidget *m_child;
    Confirm m_confirm;
    QString m_removeText;
    int m_offset = 0;
    std::optional<int> m_pressX;
    bool m_asking = false;
    QVariantAnimation *m_slide;
};
