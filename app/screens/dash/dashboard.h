#pragma once
// The signed-in shell: the home, purchase and settings pages stacked and kept alive,
// with a floating tab bar over their bottom edge.

#include <QPointer>
#include <functional>
#include <QWidget>

class QStackedLayout;
class ConnectionController;
class HomePage;
class HomePageState;
class Pressable;
class SettingsPage;

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    // On the application's connection unless given.
    explicit DashboardScreen(QWidget *parent = nullptr);
    DashboardScreen(ConnectionController &connection, QWidget *parent = nullptr);
    ~DashboardScreen() override;

    int currentIndex() const { return m_currentIndex; }
    // A tab tap: runs the tab's side effects (carousel, refresh) before switching.
    void onTabTapped(int index);
    // The live home state, if any.
    HomePageState *homeState() const;
    HomePage *homePage() const { return m_home; }
    // The page of a tab; the purchase and settings pages are built when first asked for.
    QWidget *page(int index);

    // The settings page's routing-mode reload (nothing while that page is not built yet).
    std::function<void()> refreshClashMode;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class TabBar;
    void setIndex(int index);
    // The purchase and settings pages follow the first frame (or the first visit, if
    // sooner): the home page is painted without waiting for them. Builds every page up
    // to the tab `index`.
    void ensurePages(int index);

    ConnectionController &m_connection;
    int m_currentIndex = 0;
    QWidget *m_pages;
    QStackedLayout *m_stack;
    HomePage *m_home = nullptr;
    QPointer<QWidget> m_purchase;
    QPointer<SettingsPage> m_settings;
    TabBar *m_tabBar;
};
