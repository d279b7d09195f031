#pragma once
// The home tab: HomePage is the view, HomePageState (home_state.h) its view state over
// the connection controller, which runs the connection. The page wires the state to the
// widgets it needs: its toasts, the helper-install offer and the update check.
//
// Sources: home_page.cpp (the page and its wiring), home_state.cpp (the state),
// home_layouts.cpp (the drawing).

#include "screens/dash/home/home_state.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class HomePage : public QWidget {
    Q_OBJECT
public:
    // On the application's connection unless given (tests give their own).
    explicit HomePage(std::function<void()> onBuy = {}, QWidget *parent = nullptr);
    HomePage(ConnectionController &connection, std::function<void()> onBuy, QWidget *parent = nullptr);
    ~HomePage() override;

    HomePageState *state() const { return m_state; }
    std::function<void()> onBuy;

    // The view's refreshes so far, whether one waits for its frame, and whether its
    // refresh icon turns (tests).
    int viewRefreshCount() const;
    bool viewRefreshPending() const;
    bool viewAnimating() const;

protected:
    // Back in view while a payment goes on outside the application: the plan is read
    // again (services/payment_return).
    void showEvent(QShowEvent *event) override;

private:
    HomePageState *m_state;
    QWidget *m_view;
};

// The drawings of the home tab (home_layouts.cpp): the connection card and the
// subscription summary, updated from the state's fields; the helper-install offer over
// `context` (true: install).
QWidget *createHomeView(HomePageState *state, QWidget *parent);
QCoro::Task<bool> offerHelperInstall(QPointer<QWidget> context);
