#pragma once
// The toasts on the window: each lies on the top-level window (so it outlives the sheet
// or page that raised it), goes away after its duration or at once when clicked, and
// never blocks input elsewhere.

#include "services/toast.h"

#include "platform/clock.h"

#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

// The presenter of AppToast: a new ToastWidget on the window of `context` (a widget, or
// an object inside one); nothing when `context` is neither.
void presentToast(QObject *context, const ToastRequest &request);

// One toast on the window.
class ToastWidget : public QWidget {
    Q_OBJECT
public:
    ToastWidget(QWidget *window, QString message, ToastKind kind, std::chrono::milliseconds duration);

    ToastKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    std::chrono::milliseconds duration() const { return m_duration; }
    // The lines as drawn: at most three, the last cut with an ellipsis when needed.
    QStringList visibleLines() const { return m_lines; }

    // Fades the toast out and removes it; later calls during the fade do nothing more.
    void dismiss();
    bool isDismissing() const { return m_dismissing; }

    // Colours of a kind in the light or dark theme: {icon and text, background}.
    static std::pair<QColor, QColor> colors(ToastKind kind, bool dark);

signals:
    // Emitted once, when the fade-out completed and the toast is removed.
    void removed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutText();
    void applyProgress(double t);
    void paintIcon(QPainter &p, const QRectF &box, const QColor &color) const;

    QString m_message;
    ToastKind m_kind;
    std::chrono::milliseconds m_duration;
    QStringList m_lines;
    platform::Timer m_timer;
    QVariantAnimation m_anim;
    double m_progress = 0.0;
    bool m_dismissing = false;
    bool m_removed = false;
};
