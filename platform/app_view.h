#pragma once
// The host's view that shows App's root widget, as a toolkit's embedding would.

#include <QWidget>

class QVBoxLayout;

namespace platform {

class AppView : public QWidget {
    Q_OBJECT
public:
    explicit AppView(QWidget *parent = nullptr);
    ~AppView() override;

    // The view the application draws into; App's entry point fills it with runApp().
    static AppView *current();
    void setRoot(QWidget *root);
    QWidget *root() const { return m_root; }

private:
    QVBoxLayout *m_layout;
    QWidget *m_root = nullptr;
};

// Shows `root` in the current AppView (or as a top-level widget when there is none).
void runApp(QWidget *root);

} // namespace platform
