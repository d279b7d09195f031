#pragma once
// The host's main window: hosts App's view.

#include <QMainWindow>

namespace platform {
class AppView;
}

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    platform::AppView *appView() const { return m_view; }

private:
    platform::AppView *m_view;
};
