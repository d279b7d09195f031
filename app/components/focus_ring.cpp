#include "components/focus_ring.h"

#include "app_theme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMargins>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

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
    void setShape(const QRectF &shape, double radius) {
        m_shape = shape;
        m_radius = radius;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::current().focusRing, kWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(m_shape, m_radius, m_radius);
    }

private:
    QRectF m_shape;
    double m_radius = 0;
};

// The widget the ring goes around for the focus widget `w`: the widget that hands its
// focus to `w` (a text field's box), else `w`.
QWidget *ringedWidget(QWidget *w) {
    for (QWidget *a = w->parentWidget(); a && !a->isWindow(); a = a->parentWidget())
        if (a->focusProxy() == w) return a;
    return w;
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
        QWidget *w = ringedWidget(focus);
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
        ring->setShape(ringRect.translated(-bounds.topLeft()), radius + out);
        ring->raise();
        ring->show();
    }

    bool m_keyboard = false;
    bool m_pending = false;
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

} // namespace focus_ring
