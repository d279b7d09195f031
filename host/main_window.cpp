#include "main_window.h"

#include "platform/app_view.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_view(new platform::AppView(this)) {
    setCentralWidget(m_view);
    resize(420, 760);
}
