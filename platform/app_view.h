#pragma once
// The host's view that shows App's root widget, as a toolkit's embedding would. On a
// screen too small for the window the root is drawn scaled down: laid out at the size it
// was designed for and shown smaller, everything in proportion.

#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsView;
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

    // The root's size on screen over its laid-out size (1: drawn as laid out).
    void setContentScale(double scale);
    double contentScale() const { return m_scale; }
    // The size the root is laid out at.
    QSize contentSize() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    QVBoxLayout *m_layout;
    QWidget *m_root = nullptr;
    double m_scale = 1.0;
    QGraphicsView *m_scaled = nullptr;
    QGraphicsProxyWidget *m_proxy = nullptr;
};

// Shows `root` in the current AppView (or as a top-level widget when there is none).
void runApp(QWidget *root);

} // namespace platform
