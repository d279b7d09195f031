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
class PurchasePageState;
class SettingsPage;
class SettingsPageState;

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
    // The purchase and settings tabs' data, loaded a while after the first frame (or at
    // the tab's first visit, if sooner); none before.
    PurchasePageState *purchaseState() const;
    SettingsPageState *settingsState() const;

    // The settings tab's routing-mode reload (nothing while its data is not loaded yet).
    std::function<void()> refreshClashMode;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class TabBar;
    void setIndex(int index);
    // The data of the purchase and settings tabs: loaded once, after the first frame (or
    // at the first visit, if sooner), so the home page is painted and its core started
    // without waiting for them.
    void loadTabData();
    // The widgets of a tab: built at its first visit, from data that is usually loaded by
    // then, and drawn in the frame that shows the tab.
    void ensurePage(int index);

    ConnectionController &m_connection;
    int m_currentIndex = 0;
    QWidget *m_pages;
    QStackedLayout *m_stack;
    HomePage *m_home = nullptr;
    QPointer<QWidget> m_purchase;
    QPointer<SettingsPage> m_settings;
    QPointer<PurchasePageState> m_purchaseState;
    QPointer<SettingsPageState> m_settingsState;
    TabBar *m_tabBar;
};
