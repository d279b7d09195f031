#include "screens/dash/home/home_page.h"

#include "services/singbox/singbox_service.h"
#include "services/tray_service.h"
#include "services/update_checker.h"

#include "platform/app_view.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "preference_keys.h"

#include <QGuiApplication>
#include <QTimer>

std::function<void(const TrayConnectionState &)> HomePageState::trayStateSink =
    [](const TrayConnectionState &state) { platform::spawn(TrayService::updateState(state), QStringLiteral("[Home] tray state")); };
std::function<void(QString)> HomePageState::updateCheck = [](QString token) {
    QWidget *window = platform::AppView::current() ? platform::AppView::current()->window() : nullptr;
    platform::spawn(UpdateChecker::check(window, token), QStringLiteral("[Home] update check"));
};

namespace {
// The page whose callbacks are registered now.
HomePageState *&callbackOwner() {
    static HomePageState *owner = nullptr;
    return owner;
}
} // namespace

void HomePageState::resetHooksForTesting() {
    trayStateSink = nullptr;
    updateCheck = nullptr;
}

HomePageState::HomePageState(QObject *parent) : QObject(parent) { _applyQueue.resolve(); }

HomePageState::~HomePageState() {
    if (!m_disposed) dispose();
}

bool HomePageState::tunMode() const { return SingboxService::tunMode; }
int HomePageState::inboundPort() const { return SingboxService::inboundPort; }

void HomePageState::initState() {
    if (m_initialized) return;
    m_initialized = true;

    // 1. Pause the carousel while the application is hidden.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        _lifecycleListener = connect(app, &QGuiApplication::applicationStateChanged, this,
                                     [this](Qt::ApplicationState s) {
                                         if (s == Qt::ApplicationActive) onAppVisibility(true);
                                         else if (s == Qt::ApplicationHidden || s == Qt::ApplicationSuspended)
                                             onAppVisibility(false);
                                     });
    }

    // 2. The node chosen last, shown until the selector polling replaces it. Delivered
    // after the first draw, as the store's answer would be.
    QPointer<HomePageState> self(this);
    platform::post([self] {
        if (!self || !self->isLive()) return;
        if (const auto saved = prefs::selectedNode.read()) {
            self->_currentNode = *saved;
            self->_redraw();
        }
    });

    // 3. The first fetch, the notices and the status check, none waited for.
    platform::spawn(_fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
    platform::spawn(_fetchNotices(), QStringLiteral("[Home] fetch notices"));
    platform::spawn(_syncConnectionStatus(), QStringLiteral("[Home] sync connection status"));

    // 4. The process-wide callbacks; each does nothing once the page is gone.
    callbackOwner() = this;
    TrayService::onProxyToggled = [self](bool enabled) {
        if (!self || !self->isLive()) return;
        self->_httpProxyEnabled = enabled;
        self->_redraw();
    };
    TrayService::onTunToggle = [self](bool) {
        if (!self || !self->isLive()) return;
        // The switch always inverts the current mode.
        platform::spawn(self->_toggleTunMode(), QStringLiteral("[Home] tray enhanced mode"));
    };
    TrayService::onNodeSwitched = [self](const QString &tag) {
        if (!self || !self->isLive()) return;
        // The tray's choice is shown, not remembered.
        self->_currentNode = tag;
        self->_redraw();
    };
    SingboxService::onCoreRestarted = [self]() {
        if (!self || !self->isLive()) return;
        self->_coreRunning = true;
        self->_redraw();
        platform::spawn(self->_fetchSelectorInfo(), QStringLiteral("[Home] selector after restart"));
    };
}

void HomePageState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    if (_lifecycleListener) disconnect(_lifecycleListener);
    // Only this page's callbacks are cleared: a newer home page may hold them already.
    if (callbackOwner() == this) {
        callbackOwner() = nullptr;
        TrayService::onProxyToggled = nullptr;
        TrayService::onTunToggle = nullptr;
        TrayService::onNodeSwitched = nullptr;
        SingboxService::onCoreRestarted = nullptr;
    }
    _refreshSpinning = false;
    if (_noticeTimer) {
        _noticeTimer->stop();
        _noticeTimer->deleteLater();
    }
    if (_reconnectTimer) {
        _reconnectTimer->stop();
        _reconnectTimer->deleteLater();
    }
}

void HomePageState::refresh() {
    const QDateTime now = QDateTime::currentDateTime();
    if (_lastFetchAt && _lastFetchAt->msecsTo(now) < platform::durations::homeRefreshInterval().count()) return;
    _lastFetchAt = now;
    platform::spawn(_fetchSubscribe(), QStringLiteral("[Home] fetch subscribe"));
    platform::spawn(_fetchNotices(), QStringLiteral("[Home] fetch notices"));
}

void HomePageState::pauseCarousel() { _noticePaused = true; }

void HomePageState::resumeCarousel() { _noticePaused = false; }

void HomePageState::onAppVisibility(bool shown) {
    if (!isLive()) return;
    _noticePaused = !shown;
}

void HomePageState::_setRefreshSpin(bool on) {
    if (_refreshSpinning == on) return;
    _refreshSpinning = on;
    _redraw();
}

QCoro::Task<void> HomePageState::_fetchNotices() {
    // The notice board arrives with its cards; nothing to fetch until then.
    co_return;
}
