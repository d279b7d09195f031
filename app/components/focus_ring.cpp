#include "components/focus_ring.h"

#include "app_theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMargins>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>

namespace {

// Between the widget's edge and the ring, and the ring's own width.
constexpr double kGap = 2.0;
constexpr double kWidth = 2.0;

class Ring : public QWidget {
public:
    explicit Ring(QWidget *window) : QWidget(window) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    // `inner`, when valid, is drawn in the gap along the widget's edge.
    void setShape(const QRectF &shape, double radius, const QColor &inner) {
        if (shape == m_shape && radius == m_radius && inner == m_inner) return;
        m_shape = shape;
        m_radius = radius;
        m_inner = inner;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        if (m_inner.isValid()) {
            const double in = (kGap + kWidth) / 2;
            p.setPen(QPen(m_inner, kGap));
            p.drawRoundedRect(m_shape.adjusted(in, in, -in, -in), m_radius - in, m_radius - in);
        }
        p.setPen(QPen(AppTheme::current().focusRing, kWidth));
        p.drawRoundedRect(m_shape, m_radius, m_radius);
    }

private:
    QRectF m_shape;
    double m_radius = 0;
    QColor m_inner;
};

// The colour that fills the most of `w` inside `edge` (its own coordinates) as drawn, at
// least a third of it (a switch's track beside its knob), or none where the widget is
// mostly see-through (a row of texts on its card).
QColor fillOf(QWidget *w, const QRect &edge) {
    const QImage image = w->grab(edge).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) == 255) ++counts[line[x]];
    }
    if (counts.empty()) return {};
    const auto most = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; });
    return most->second * 3 >= image.width() * image.height() ? QColor(most->first) : QColor();
}

// The widget whose properties give the shape: `w`, or the one child that fills it.
const QWidget *shapeSource(const QWidget *w) {
    while (!w->property("focusRadius").isValid() && !w->property("focusInsets").isValid()) {
        const QWidget *only = nullptr;
        int shown = 0;
        for (QObject *o : w->children()) {
            auto *c = qobject_cast<QWidget *>(o);
            if (!c || c->isWindow() || !c->isVisibleTo(w)) continue;
            ++shown;
            only = c;
        }
        if (shown != 1 || only->geometry() != w->rect()) break;
        w = only;
    }
    return w;
}

class Tracker : public QObject {
public:
    explicit Tracker(QObject *parent) : QObject(parent) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this] { schedule(); });
    }

    QPointer<QWidget> target;
    QPointer<Ring> ring;
    bool keyboard() const { return m_keyboard; }

    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!m_keyboard) {
                m_keyboard = true;
                schedule();
            }
            return activateButton(watched, static_cast<QKeyEvent *>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (m_keyboard) {
                m_keyboard = false;
                schedule();
            }
            break;
        case QEvent::Paint:
            // The target drawn anew (a switch turned on): its fill is looked at again.
            if (watched == target && !m_grabbing && m_fillFor) {
                m_fillFor = nullptr;
                schedule();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (target && watched->isWidgetType() &&
                (watched == target || static_cast<QWidget *>(watched)->isAncestorOf(target)))
                schedule();
            break;
        default: break;
        }
        return false;
    }

private:
    // Enter and Return click a focused button, as Space does.
    static bool activateButton(QObject *watched, QKeyEvent *event) {
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
        if (event->modifiers() & ~Qt::KeypadModifier) return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || event->isAutoRepeat()) return false;
        button->click();
        return true;
    }

    void schedule() {
        if (m_pending) return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            place();
        });
    }

    void hideRing() {
        target = nullptr;
        if (ring) ring->hide();
    }

    void place() {
        QWidget *focus = QApplication::focusWidget();
        if (!m_keyboard || !focus || focus->isWindow() || !(focus->focusPolicy() & Qt::TabFocus) || !focus->isVisible())
            return hideRing();
        QWidget *w = focus_ring::ringedWidget(focus);
        if (w->property("drawsOwnFocus").toBool()) return hideRing();
        QWidget *window = w->window();
        if (!ring || ring->parentWidget() != window) {
            delete ring;
            ring = new Ring(window);
        }
        target = w;

        const QWidget *shape = shapeSource(w);
        const QMargins insets = shape->property("focusInsets").value<QMargins>();
        const QVariant radiusValue = shape->property("focusRadius");
        const double radius = radiusValue.isValid()                       ? radiusValue.toDouble()
                              : qobject_cast<const QAbstractButton *>(w) ? AppTheme::current().buttonRadius
                                                                         : 8.0;
        const QRect edge = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).marginsRemoved(insets);
        const double out = kGap + kWidth / 2;
        const QRectF ringRect = QRectF(edge).adjusted(-out, -out, out, out);

        // Only what a scrolling view shows of the widget.
        QRect clip = window->rect();
        for (QWidget *a = w->parentWidget(); a && a != window; a = a->parentWidget()) {
            auto *area = qobject_cast<QAbstractScrollArea *>(a->parentWidget());
            if (area && area->viewport() == a) clip &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
        }
        const QRect bounds = ringRect.toAlignedRect().adjusted(-1, -1, 1, 1) & clip;
        if (bounds.isEmpty()) return hideRing();
        ring->setGeometry(bounds);
        // Where the ring does not stand out from a control's own fill (a filled button in
        // the ring's hue), a line of a shade that does runs along the control's edge.
        if (m_fillFor != w || m_fillSize != w->size() || m_fillDark != AppTheme::current().dark) {
            m_fillFor = w;
            m_fillSize = w->size();
            m_fillDark = AppTheme::current().dark;
            m_grabbing = true;
            m_fill = fillOf(w, QRect(QPoint(0, 0), w->size()).marginsRemoved(insets));
            m_grabbing = false;
        }
        const AppTheme &theme = AppTheme::current();
        const bool standsOut = !m_fill.isValid() || AppTheme::contrastRatio(theme.focusRing, m_fill) >= AppTheme::kMinLargeContrast;
        ring->setShape(ringRect.translated(-bounds.topLeft()), radius + out, standsOut ? QColor() : theme.focusRingOn(m_fill));
        stackAbove(ring, w);
        ring->show();
    }

    // Just above the child of the window that holds `w`, under whatever lies over it.
    static void stackAbove(QWidget *ring, QWidget *w) {
        QWidget *window = ring->parentWidget();
        QWidget *holder = w;
        while (holder->parentWidget() != window) holder = holder->parentWidget();
        // The window's children in stacking order, the ring among them.
        QList<QWidget *> stack;
        for (QObject *o : window->children()) {
            auto *c = qobject_cast<QWidget *>(o);
            if (c && !c->isWindow()) stack << c;
        }
        const qsizetype ringAt = stack.indexOf(ring);
        if (ringAt > 0 && stack[ringAt - 1] == holder) return;
        stack.removeAt(ringAt);
        const qsizetype at = stack.indexOf(holder);
        if (at + 1 < stack.size()) ring->stackUnder(stack[at + 1]);
        else ring->raise();
    }

    bool m_keyboard = false;
    bool m_pending = false;
    // The fill of the widget the ring went round last, as it was drawn then.
    QPointer<QWidget> m_fillFor;
    QSize m_fillSize;
    bool m_fillDark = false;
    QColor m_fill;
    bool m_grabbing = false;
};

QPointer<Tracker> &tracker() {
    static QPointer<Tracker> t;
    return t;
}

} // namespace

namespace focus_ring {

void install() {
    if (!tracker()) tracker() = new Tracker(qApp);
}

QWidget *target() {
    Tracker *t = tracker();
    return t && t->ring && t->ring->isVisible() ? t->target.data() : nullptr;
}

QWidget *ring() {
    Tracker *t = tracker();
    return t ? t->ring.data() : nullptr;
}

bool keyboardInUse() {
    Tracker *t = tracker();
    return t && t->keyboard();
}

QWidget *ringedWidget(QWidget *focus) {
    for (QWidget *a = focus->parentWidget(); a && !a->isWindow(); a = a->parentWidget())
        if (a->focusProxy() == focus) return a;
    return focus;
}

} // namespace focus_ring
