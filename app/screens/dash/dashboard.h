#pragma once
// The signed-in shell: the home, purchase and settings pages stacked and kept alive,
// with a floating tab bar over their bottom edge.

#include <QPointer>
#include <functional>
#include <QWidget>

class QStackedLayout;
class HomePage;
class HomePageState;
class Pressable;

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(QWidget *parent = nullptr);
    ~DashboardScreen() override;

    int currentIndex() const { return m_currentIndex; }
    // A tab tap: runs the tab's side effects (carousel, refresh) before switching.
    void onTabTapped(int index);
    // The live home state, if any.
    HomePageState *homeState() const;
    HomePage *homePage() const { return m_home; }
    QWidget *page(int index) const;

    // The settings page's routing-mode reload, set by the settings page when it exists.
    std::function<void()> refreshClashMode;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class TabBar;
    void setIndex(int index);

    int m_currentIndex = 0;
    QWidget *m_pages;
    QStackedLayout *m_stack;
    HomePage *m_home = nullptr;
    TabBar *m_tabBar;
};
