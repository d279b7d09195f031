#include "platform/app_view.h"

#include <QVBoxLayout>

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
    if (currentView() == this) currentView() = nullptr;
}

AppView *AppView::current() { return currentView(); }

void AppView::setRoot(QWidget *root) {
    if (m_root) m_root->deleteLater();
    m_root = root;
    m_layout->addWidget(root);
}

void runApp(QWidget *root) {
    if (auto *view = AppView::current()) {
        view->setRoot(root);
    } else {
        root->show();
    }
}

} // namespace platform
