/*
 * Shows one root widget in either of two arrangements: directly in the layout at scale 1, or
 * embedded in a graphics scene under a scaling view when the scale is below 1. setRoot() and
 * setContentScale() store the new state and let arrange() move the root to the matching place,
 * while resizeEvent() keeps an embedded root's size in step with the window. The view constructed
 * last is the one runApp() fills.
 */
#include "platform/app_view.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
AppView *&currentView() {
    static AppView *v = nullptr;
    return v;
}
} // namespace

AppView::AppView(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    currentView() = this;
}

AppView::~AppView() {
    // A view constructed later may have taken the place already; it then stays current.
    if (currentView() == this) currentView() = nullptr;
}

AppView *AppView::current() { return currentView(); }

void AppView::setRoot(QWidget *root) {
    if (m_proxy) {
        // Released first, because a proxy deletes the widget it still embeds when it is deleted
        // itself.
        m_proxy->setWidget(nullptr);
        delete m_proxy;
        m_proxy = nullptr;
    }
    if (m_root) m_root->deleteLater();
    m_root = root;
    // Needed at full scale, where arrange() returns without placing anything; when scaled,
    // arrange() takes the root out of the layout again and embeds it.
    m_layout->addWidget(root);
    arrange();
}

void AppView::setContentScale(double scale) {
    scale = std::min(scale, 1.0);
    if (std::abs(scale - m_scale) < 1e-6) return;
    m_scale = scale;
    arrange();
}

QSize AppView::contentSize() const {
    // A view 960 wide at scale 0.75 has its root laid out 1280 wide.
    return QSize(int(std::lround(width() / m_scale)), int(std::lround(height() / m_scale)));
}

void AppView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_proxy && m_root) {
        m_root->resize(contentSize());
        m_scaled->setSceneRect(QRectF(QPointF(), QSizeF(contentSize())));
    }
}

void AppView::arrange() {
    const bool scaled = m_scale < 1.0;
    if (!scaled) {
        if (!m_scaled) return;
        // Back to drawing the root as it is laid out.
        if (m_proxy) m_proxy->setWidget(nullptr);
        m_proxy = nullptr;  // goes with the scene
        if (m_root) m_layout->addWidget(m_root);
        m_scaled->deleteLater();
        m_scaled = nullptr;
        return;
    }
    if (!m_scaled) {
        m_scaled = new QGraphicsView(this);
        m_scaled->setScene(new QGraphicsScene(m_scaled));
        m_scaled->setFrameShape(QFrame::NoFrame);
        m_scaled->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scaled->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scaled->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_scaled->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        m_layout->addWidget(m_scaled);
    }
    // scale() multiplies into the present transform: without the reset, 0.8 followed by 0.5 would
    // show 0.4.
    m_scaled->resetTransform();
    m_scaled->scale(m_scale, m_scale);
    if (m_root && (!m_proxy || m_proxy->widget() != m_root)) {
        m_layout->removeWidget(m_root);
        // A widget goes into the scene as a window of its own.
        m_root->setParent(nullptr);
        m_proxy = m_scaled->scene()->addWidget(m_root);
    }
    if (m_root) {
        m_root->resize(contentSize());
        m_scaled->setSceneRect(QRectF(QPointF(), QSizeF(contentSize())));
    }
}

void runApp(QWidget *root) {
    if (auto *view = AppView::current()) {
        view->setRoot(root);
    } else {
        root->show();
    }
}

} // namespace platform
