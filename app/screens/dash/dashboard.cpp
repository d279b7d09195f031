#include "screens/dash/dashboard.h"

#include "platform/localization.h"

#include "services/singbox/singbox_service.h"
#include "services/tray_service.h"

#include <QPointer>

namespace {
DashboardScreen *&owner() {
    static DashboardScreen *o = nullptr;
    return o;
}
} // namespace

DashboardScreen::DashboardScreen(QWidget *parent)
    : PlaceholderPage(TR_KEY("shell.dashboard_title"), TR_KEY("shell.dashboard_hint"), parent) {
    installHooks();
}

DashboardScreen::~DashboardScreen() { clearHooks(); }

DashboardScreen *DashboardScreen::hooksOwner() { return owner(); }

void DashboardScreen::installHooks() {
    owner() = this;
    // The home screen's switches, node and polling arrive with the home screen; the
    // hooks already route to this view and do nothing once it is gone.
    QPointer<DashboardScreen> self(this);
    TrayService::onProxyToggled = [self](bool) {};
    TrayService::onTunToggle = [self](bool) {};
    TrayService::onNodeSwitched = [self](const QString &) {};
    SingboxService::onCoreRestarted = [self]() {};
}

void DashboardScreen::clearHooks() {
    // A newer dashboard may already hold the hooks; leave its hooks alone.
    if (owner() != this) return;
    owner() = nullptr;
    TrayService::onProxyToggled = nullptr;
    TrayService::onTunToggle = nullptr;
    TrayService::onNodeSwitched = nullptr;
    SingboxService::onCoreRestarted = nullptr;
}
