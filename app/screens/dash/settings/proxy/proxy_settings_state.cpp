/*
 * Holds the values the page draws and runs its loads and changes as coroutines. An operation
 * writes its fields and emits changed, which makes the page redraw. After a wait it first checks
 * that the object still exists and is not disposed of, because the page can close in the meantime.
 * Busy flags turn away a second LAN, login-item, helper or rule-set change while one is running.
 * The engine's phase is asked for each time and never stored here. Call initState() once listeners
 * are connected, and dispose() before the owner goes.
 */
#include "screens/dash/settings/proxy/proxy_settings_state.h"

#include "components/state_action.h"
#include "models/chain_proxy.h"
#include "models/routing_rule.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "preference_keys.h"
#include "services/app_logger.h"
#include "services/launch_at_login.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/singbox_errors.h"

#include <QPointer>

namespace {

// Gives toasts the message without its exception prefix; the log line in loadServiceStatus() keeps
// the full description.
QString failureText(std::exception_ptr error) { return withoutExceptionPrefix(platform::describeException(error)); }

} // namespace

ProxySettingsState::ProxySettingsState(ConnectionController &connection, AppHost &host, std::function<void()> onRefresh,
                                       QObject *parent)
    : QObject(parent), m_connection(connection), m_host(host), m_onRefresh(std::move(onRefresh)) {
    // The address row and the helper's row follow the engine's phase.
    connect(&EngineState::instance(), &EngineState::phaseChanged, this, [this](EnginePhase) {
        if (isLive()) emit changed();
    });
}

// The loads are started separately, so a slow one does not hold up the rest, and each emits
// changed for its own field.
void ProxySettingsState::initState() {
    platform::spawn(loadAllowLan(), QStringLiteral("advanced settings"));
    platform::spawn(resolveLocalIp(), QStringLiteral("advanced settings"));
    platform::spawn(loadRuleCount(), QStringLiteral("advanced settings"));
    platform::spawn(loadChainCount(), QStringLiteral("advanced settings"));
    platform::spawn(loadServiceStatus(), QStringLiteral("advanced settings"));
    platform::spawn(loadLaunchAtLogin(), QStringLiteral("advanced settings"));
    platform::spawn(loadRuleSetInfo(), QStringLiteral("advanced settings"));
}

// Running operations are not cancelled: a helper install goes on, but its coroutine stops at the
// next isLive() check. Nothing sets the flag back, so a disposed state stays silent.
void ProxySettingsState::dispose() {
    m_disposed = true;
    disconnect(&EngineState::instance(), nullptr, this, nullptr);
}

bool ProxySettingsState::coreRunning() const { return EngineState::instance().coreRunning(); }

bool ProxySettingsState::tunMode() const { return EngineState::instance().enhancedModeActive(); }

QString ProxySettingsState::mixedAddress() const {
    const QString port = QString::number(EngineState::instance().core().mixedPort);
    if (!m_allowLan) return QStringLiteral("127.0.0.1:") + port;
    return m_localAddress.value_or(QStringLiteral("0.0.0.0")) + QLatin1Char(':') + port;
}

QString ProxySettingsState::helperStatusKey() const {
    // Enhanced mode is tested first, so a helper that is also outdated says to disconnect, in line
    // with the page's disabled button. A status not yet learnt ends at the last line, like a
    // missing helper.
    if (tunMode() && m_helperInstalled == true) return QStringLiteral("settings.service_disconnect_first");
    if (m_coreOutdated) return QStringLiteral("settings.service_core_outdated");
    if (m_helperInstalled == true) return QStringLiteral("settings.service_desc_installed");
    return QStringLiteral("settings.service_desc_missing");
}

QString ProxySettingsState::fmtDate(const QDateTime &time) {
    // Converted to local time before the date is taken, as the day can differ from the UTC one.
    // Month 3 and day 5 are padded to "03" and "05".
    const QDate d = time.toLocalTime().date();
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month(), 2, 10, QLatin1Char('0')).arg(d.day(), 2, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------
// Loads

QCoro::Task<void> ProxySettingsState::loadAllowLan() {
    // Nothing here suspends, so the value is set before initState() starts the next load.
    m_allowLan = prefs::allowLan.get();
    emit changed();
    co_return;
}

QCoro::Task<void> ProxySettingsState::resolveLocalIp() {
    const std::optional<QString> address = m_host.lanAddress();
    // When the host finds no address, the one found earlier stays.
    if (address && isLive()) {
        m_localAddress = address;
        emit changed();
    }
    co_return;
}

QCoro::Task<void> ProxySettingsState::loadRuleCount() {
    // Taken before the wait, because the object can be deleted during it. `self` has to be tested
    // before isLive(), which would otherwise read a deleted object.
    QPointer<ProxySettingsState> self(this);
    auto load = RoutingRuleStore::load();
    const QList<RoutingRule> rules = co_await std::move(load);
    if (!self || !isLive()) co_return;
    // Of 5 stored rules with 2 switched off, 3 are counted. If loading throws, this line is not
    // reached and the old count stays.
    m_ruleCount = int(std::count_if(rules.begin(), rules.end(), [](const RoutingRule &r) { return r.enabled; }));
    emit changed();
}

QCoro::Task<void> ProxySettingsState::loadChainCount() {
    QPointer<ProxySettingsState> self(this);
    auto load = ChainProxyStore::load();
    const QList<ChainProxy> proxies = co_await std::move(load);
    if (!self || !isLive()) co_return;
    // Counted like the rules: disabled entries are left out.
    m_chainCount = int(std::count_if(proxies.begin(), proxies.end(), [](const ChainProxy &p) { return p.enabled; }));
    emit changed();
}

QCoro::Task<void> ProxySettingsState::loadServiceStatus() {
    // Whatever was learnt before a failure stands: a helper found installed stays so
    // when asking about its core fails.
    bool installed = false;
    bool outdated = false;
    // The results are written through references into this coroutine's frame, which lives on while
    // the action is awaited. That is how an answer already received survives a later exception.
    auto action = attemptAction(this, [&installed, &outdated, connection = &m_connection]() -> QCoro::Task<void> {
        auto ask = connection->engine().helperAvailable(true);
        installed = co_await std::move(ask);
        // The core is asked about just for an installed helper, so a load never reports a missing
        // helper as outdated.
        if (installed) {
            auto check = connection->engine().helperCoreOutdated();
            outdated = co_await std::move(check);
        }
    });
    auto outcome = co_await std::move(action);
    // Logged without a toast, as the user did not ask for this load. It comes before the check
    // below because it touches no member.
    if (outcome.failure)
        appLogger().debug(QStringLiteral("[Settings] helper status failed: ") + platform::describeException(outcome.failure));
    if (outcome.gone || !isLive()) co_return;
    // Both fields are set before one changed signal, so the page does not draw a new status with
    // an old core mark.
    m_helperInstalled = installed;
    m_coreOutdated = outdated;
    emit changed();
}

QCoro::Task<void> ProxySettingsState::loadLaunchAtLogin() {
    auto action = attemptAction(this, [this] { return m_host.launchesAtLogin(); });
    auto outcome = co_await std::move(action);
    if (outcome.gone || !isLive()) co_return;
    // A host that cannot tell counts as off.
    m_launchAtLogin = outcome.value.value_or(false);
    // From here on the setting has a value, which is what lets the page's switch react.
    emit changed();
}

QCoro::Task<void> ProxySettingsState::loadRuleSetInfo() {
    std::optional<QDateTime> date;
    try {
        date = m_connection.engine().ruleSetDate();
    } catch (...) {
        // A failure, like a missing date below, leaves the date already shown.
        co_return;
    }
    if (!date || !isLive()) co_return;
    m_ruleSetDate = date;
    emit changed();
}

QCoro::Task<void> ProxySettingsState::refresh() {
    QPointer<ProxySettingsState> self(this);
    // The steps run one after another, so the task ends when all have finished. The enabled counts
    // and the LAN setting are not read again by a pull.
    for (auto step : {&ProxySettingsState::resolveLocalIp, &ProxySettingsState::loadServiceStatus,
                      &ProxySettingsState::loadLaunchAtLogin, &ProxySettingsState::loadRuleSetInfo}) {
        auto task = (this->*step)();
        co_await std::move(task);
        // Checked after each step, since the next one is called through `this`.
        if (!self || !isLive()) co_return;
    }
    // The address row reads the engine's phase, which needs no asking.
    emit changed();
    // Comes last, after this page has its new values; the callback may be empty.
    if (m_onRefresh) m_onRefresh();
}

// ---------------------------------------------------------------------------
// Switches

QCoro::Task<void> ProxySettingsState::setAllowLan(bool on) {
    // A tap during a restart is dropped, not queued.
    if (m_allowLanBusy) co_return;
    m_allowLanBusy = true;
    // Set before any waiting, so the switch and the address follow the tap at once. A failed
    // restart does not turn it back, because the stored value has changed all the same.
    m_allowLan = on;
    emit changed();
    // Sharing opens the proxy to every machine that reaches this one.
    if (on) emit toastRequested(ToastKind::warning, translate(QStringLiteral("settings.allow_lan_warning")));
    // Stored before the restart, so that the starting core finds the new value.
    prefs::allowLan.set(on);
    // A core that runs reads the new value only when it starts again.
    std::optional<bool> restarted;
    // `restarted` has three outcomes: empty when no core ran, which shows no result toast, true
    // after a restart, and false when it failed.
    if (m_connection.coreRunning()) {
        auto action = attemptAction(this, [this] { return m_connection.restartCore(); });
        auto outcome = co_await std::move(action);
        if (outcome.gone) co_return;
        // An exception leaves no value, so it counts as false and gives the same toast as a
        // restart that reports failure.
        restarted = outcome.value.value_or(false);
    }
    if (!isLive()) co_return;
    m_allowLanBusy = false;
    if (restarted == true)
        emit toastRequested(ToastKind::success, translate(on ? QStringLiteral("settings.lan_enabled") : QStringLiteral("settings.lan_disabled")));
    else if (restarted == false)
        emit toastRequested(ToastKind::error, translate(QStringLiteral("routing.apply_failed")));
    emit changed();
}

QCoro::Task<void> ProxySettingsState::setLaunchAtLogin(bool on) {
    if (m_launchBusy) co_return;
    QPointer<ProxySettingsState> self(this);
    m_launchBusy = true;
    // Shown before the host has agreed; on failure the reload below replaces it with what the host
    // reports.
    m_launchAtLogin = on;
    emit changed();
    auto action = attemptAction(this, [this, on] { return m_host.setLaunchAtLogin(on); });
    auto outcome = co_await std::move(action);
    if (outcome.gone || !isLive()) co_return;
    if (outcome.failure) {
        emit toastRequested(ToastKind::error,
                            translate(QStringLiteral("settings.launch_at_login_failed"), {failureText(outcome.failure)}));
        auto reload = loadLaunchAtLogin();
        co_await std::move(reload);
        // The reload waits too, so the object has to be checked a second time. The busy flag stays
        // set until it is done.
        if (!self || !isLive()) co_return;
    }
    m_launchBusy = false;
    emit changed();
}

// ---------------------------------------------------------------------------
// Helper

QCoro::Task<void> ProxySettingsState::installService() { return helperAction(true); }
// Shares helperAction() and its busy flag with the install, so the two cannot overlap.
QCoro::Task<void> ProxySettingsState::uninstallService() { return helperAction(false); }

QCoro::Task<void> ProxySettingsState::helperAction(bool install) {
    if (m_helperBusy) co_return;
    QPointer<ProxySettingsState> self(this);
    m_helperBusy = true;
    emit changed();
    // Both engine calls go through one path, so failures of either are handled alike below.
    auto action = attemptAction(this, [this, install] {
        return install ? m_connection.engine().installHelper() : m_connection.engine().uninstallHelper();
    });
    auto outcome = co_await std::move(action);
    // After a removal the home screen no longer offers to install the helper.
    if (!install && !outcome.failure) prefs::daemonPromptDeclined.set(true);
    // The preference above is written before this check, so a removal that succeeds after the page
    // has closed is still remembered.
    if (outcome.gone || !isLive()) co_return;
    if (!outcome.failure) {
        // Success is taken from the request without asking the engine again; an install also
        // clears the outdated mark.
        m_helperInstalled = install;
        if (install) m_coreOutdated = false;
        emit toastRequested(ToastKind::success, translate(install ? QStringLiteral("settings.service_installed_toast")
                                                                  : QStringLiteral("settings.service_uninstalled_toast")));
    } else {
        emit toastRequested(ToastKind::error, failureText(outcome.failure));
        // The field may no longer match after a failed attempt, so the real status is asked for
        // while the row still shows as busy.
        auto reload = loadServiceStatus();
        co_await std::move(reload);
        if (!self || !isLive()) co_return;
    }
    m_helperBusy = false;
    emit changed();
}

// ---------------------------------------------------------------------------
// Rule sets

QCoro::Task<void> ProxySettingsState::updateRuleSets() {
    if (m_ruleSetUpdating) co_return;
    QPointer<ProxySettingsState> self(this);
    m_ruleSetUpdating = true;
    emit changed();
    // Through the local proxy while a core runs, else directly.
    std::optional<int> port;
    // Read before the update starts; an empty port stands for the direct way.
    if (m_connection.coreRunning()) port = EngineState::instance().core().mixedPort;
    auto action = attemptAction(this, [this, port] { return m_connection.engine().updateRuleSets(port); });
    auto outcome = co_await std::move(action);
    // An exception leaves no value, so it brings no toast here and the earlier failure text stays.
    if (!outcome.gone && isLive() && outcome.value) {
        const RuleSetUpdateResult &result = *outcome.value;
        // With no failures the join gives an empty string, and the page shows the date again.
        m_ruleSetFailure = result.failed.keys().join(QStringLiteral(", "));
        // The order matters: a total failure is tested first, and the last branch is left with a
        // mix. 3 updated and 0 failed gives the success toast with "3"; 2 updated and 1 failed
        // gives the warning with the failed name.
        if (result.allFailed())
            emit toastRequested(ToastKind::error, translate(QStringLiteral("ruleset.failed"), {result.failed.first()}));
        else if (result.failed.isEmpty() && !result.updated.isEmpty())
            emit toastRequested(ToastKind::success, translate(QStringLiteral("ruleset.updated"), {QString::number(result.updated.size())}));
        else if (result.failed.isEmpty())
            emit toastRequested(ToastKind::info, translate(QStringLiteral("ruleset.up_to_date")));
        else
            emit toastRequested(ToastKind::warning, translate(QStringLiteral("ruleset.partial"), {result.failed.keys().join(QStringLiteral(", "))}));
    }
    if (self && isLive()) {
        m_ruleSetUpdating = false;
        emit changed();
        // Started after the flag is cleared, so the row leaves its spinner at once and the new
        // date follows.
        platform::spawn(loadRuleSetInfo());
    }
    // Rethrown last, to reach whoever runs the task. Thrown earlier, it would leave the updating
    // flag set and the row disabled.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
}
