#include "first_frame_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

// Watches the paint events of the whole application until one lands in the view; owned
// by the view, so it leaves with it.
class Probe : public QObject {
public:
    Probe(QWidget *view, std::function<void()> painted) : QObject(view), m_view(view), m_painted(std::move(painted)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *target, QEvent *event) override {
        if (event->type() != QEvent::Paint || !target->isWidgetType()) return false;
        auto *widget = static_cast<QWidget *>(target);
        if (widget != m_view && !m_view->isAncestorOf(widget)) return false;
        QCoreApplication::instance()->removeEventFilter(this);
        // After this frame has been flushed.
        QTimer::singleShot(0, this, [this] {
            const auto painted = std::move(m_painted);
            deleteLater();
            painted();
        });
        return false;
    }

private:
    QWidget *m_view;
    std::function<void()> m_painted;
};

} // namespace

namespace first_frame {

void watch(QWidget *view, std::function<void()> painted) { new Probe(view, std::move(painted)); }

} // namespace first_frame
