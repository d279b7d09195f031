#include "components/focus_keeper.h"

#include "components/focus_ring.h"
#include "platform/navigation.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <limits>

namespace {

// Room kept between a focused widget and the edge of its view: the ring stands 4 pixels
// outside the widget.
constexpr int kMargin = 8;

QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// The part of the viewport `view` that no floating bar covers, in window coordinates.
QRect uncovered(QWidget *view) {
    QRect shown = inWindow(view);
    for (QWidget *a = view; a; a = a->parentWidget()) {
        const QVariant covered = a->property("coveredBottom");
        if (covered.isValid()) {
            shown.setBottom(std::min(shown.bottom(), inWindow(a).bottom() - covered.toInt()));
            break;
        }
        if (a->isWindow()) break;
    }
    return shown;
}

// A control the focus may be brought back to, in `window` (inside `sheet` when one is open).
bool takesFocusBack(QWidget *w, QWidget *window, QWidget *sheet) {
    if (w == window || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || !w->isVisible() || !w->isEnabled()) return false;
    if (sheet && !sheet->isAncestorOf(w)) return false;
    return !w->visibleRegion().isEmpty();
}

class Keeper : public QObject {
public:
    explicit Keeper(QObject *parent) : QObject(parent) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusMoved(now); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
        // After the view's own scrolling on Tab, which leaves a widget under a floating bar.
        QTimer::singleShot(0, this, [w = QPointer<QWidget>(static_cast<QWidget *>(watched))] {
            if (w && w->hasFocus()) focus_keeper::scrollIntoView(w);
        });
        return false;
    }

private:
    void focusMoved(QWidget *now) {
        if (now) {
            m_window = now->window();
            m_spot = inWindow(focus_ring::ringedWidget(now));
            return;
        }
        // A window that is no longer active lost its focus with it: nothing went away.
        if (!m_window || QApplication::activeWindow() != m_window || !focus_ring::keyboardInUse()) return;
        // Once the widgets that take its place are shown.
        QTimer::singleShot(0, this, [this] { bringBack(); });
    }

    void bringBack() {
        QWidget *window = m_window;
        if (!window || QApplication::activeWindow() != window || QApplication::focusWidget()) return;
        QWidget *sheet = nullptr;
        for (platform::Sheet *s : platform::Sheet::openSheets())
            if (s->window() == window) sheet = s->content();
        QWidget *nearest = nullptr;
        qint64 best = std::numeric_limits<qint64>::max();
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (!takesFocusBack(w, window, sheet)) continue;
            const QPoint d = inWindow(focus_ring::ringedWidget(w)).center() - m_spot.center();
            const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
            if (distance < best) {
                best = distance;
                nearest = w;
            }
        }
        if (!nearest) return;
        nearest->setFocus(Qt::OtherFocusReason);
        focus_keeper::scrollIntoView(nearest);
    }

    QPointer<QWidget> m_window;
    QRect m_spot;
};

QPointer<Keeper> &keeper() {
    static QPointer<Keeper> k;
    return k;
}

} // namespace

namespace focus_keeper {

void install() {
    if (!keeper()) keeper() = new Keeper(qApp);
}

void scrollIntoView(QWidget *widget) {
    QWidget *shown = focus_ring::ringedWidget(widget);
    QWidget *window = shown->window();
    for (QWidget *a = shown->parentWidget(); a && a != window; a = a->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(a->parentWidget());
        if (!area || area->viewport() != a) continue;
        const QRect view = uncovered(a);
        const QRect r = inWindow(shown);
        int dy = 0;
        if (r.height() + 2 * kMargin > view.height() || r.top() - kMargin < view.top()) dy = r.top() - kMargin - view.top();
        else if (r.bottom() + kMargin > view.bottom()) dy = r.bottom() + kMargin - view.bottom();
        if (dy != 0) area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + dy);
    }
}

} // namespace focus_keeper
