#include "components/focus_keeper.h"

#include "components/focus_ring.h"
#include "platform/navigation.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStackedWidget>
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

// Whether `gone`, now hidden, went with a part of its page (a banner, a row) while the
// page itself stays: not with a page of a stack turned away from, nor with a sheet.
bool partOfAPageWent(QWidget *gone) {
    QWidget *hidden = gone;
    while (hidden->parentWidget() && !hidden->parentWidget()->isVisible()) hidden = hidden->parentWidget();
    QWidget *shown = hidden->parentWidget();
    if (!shown || hidden->isWindow() || qobject_cast<platform::Sheet *>(hidden)) return false;
    return !qobject_cast<QStackedWidget *>(shown) && !qobject_cast<QStackedLayout *>(shown->layout());
}

class Keeper : public QObject {
public:
    explicit Keeper(QObject *parent) : QObject(parent) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) { focusMoved(old, now); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::DeferredDelete && watched->isWidgetType()) {
            // The focused control, or a row or banner that holds it, is about to go: the
            // toolkit would hand its focus to the next one in the Tab order, or to none.
            QWidget *focus = QApplication::focusWidget();
            auto *going = static_cast<QWidget *>(watched);
            if (focus && (going == focus || going->isAncestorOf(focus)) && focus_ring::keyboardInUse()) {
                const QRect spot = m_spot;
                QTimer::singleShot(0, this, [this, spot] { bringBack(spot); });
            }
            return false;
        }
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
    void focusMoved(QWidget *old, QWidget *now) {
        const QRect spot = m_spot;
        if (now) {
            // The toolkit hands the focus of a hidden control to the next one in the Tab
            // order, which may lie anywhere on the page: the nearest one takes it instead.
            if (old && !old->isVisible() && old->window() == now->window() && focus_ring::keyboardInUse() && partOfAPageWent(old)) {
                QTimer::singleShot(0, this, [this, spot, chosen = QPointer<QWidget>(now)] {
                    if (chosen && QApplication::focusWidget() == chosen) bringBack(spot);
                });
            }
            m_window = now->window();
            m_spot = inWindow(focus_ring::ringedWidget(now));
            return;
        }
        // A window that is no longer active lost its focus with it: nothing went away.
        if (!m_window || QApplication::activeWindow() != m_window || !focus_ring::keyboardInUse()) return;
        // Once the widgets that take its place are shown.
        QTimer::singleShot(0, this, [this, spot] {
            if (!QApplication::focusWidget()) bringBack(spot);
        });
    }

    // Gives the focus to the control nearest to `spot` in the active window.
    void bringBack(const QRect &spot) {
        QWidget *window = m_window;
        if (!window || QApplication::activeWindow() != window) return;
        QWidget *sheet = nullptr;
        for (platform::Sheet *s : platform::Sheet::openSheets())
            if (s->window() == window) sheet = s->content();
        QWidget *nearest = nullptr;
        qint64 best = std::numeric_limits<qint64>::max();
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (!takesFocusBack(w, window, sheet)) continue;
            const QPoint d = inWindow(focus_ring::ringedWidget(w)).center() - spot.center();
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
