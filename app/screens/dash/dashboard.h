#pragma once
// The signed-in shell (home, purchase and settings tabs). While it exists it holds the
// hooks through which the tray and the engine reach the home screen.

#include "components/placeholder_page.h"

class DashboardScreen : public PlaceholderPage {
    Q_OBJECT
public:
    explicit DashboardScreen(QWidget *parent = nullptr);
    ~DashboardScreen() override;

    // The dashboard that holds the hooks now, if any.
    static DashboardScreen *hooksOwner();

private:
    void installHooks();
    void clearHooks();
};
