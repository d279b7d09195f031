#pragma once
// The advanced proxy settings' fields and operations, without widgets: the local mixed
// address, LAN sharing, launch at login, the privileged helper, the counts of enabled
// routing rules and chained proxies, and the rule-set update. Whether the core runs is
// the engine's phase; the engine is reached through the connection controller, the
// login item and the LAN address through the application's host.

#include "services/app_host.h"
#include "services/connection/connection_controller.h"
#include "services/singbox/singbox_binary.h"
#include "services/toast.h"

#include <QDateTime>
#include <QObject>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ProxySettingsState : public QObject {
    Q_OBJECT
public:
    // `onRefresh`: called at the end of a pull to refresh (the settings tab reloads its
    // routing mode).
    ProxySettingsState(ConnectionController &connection, AppHost &host, std::function<void()> onRefresh = {},
                       QObject *parent = nullptr);

    void initState();
    void dispose();

    // ---- fields ----
    // The engine's phase: a core runs.
    bool coreRunning() const;
    bool allowLan() const { return m_allowLan; }
    std::optional<QString> localAddress() const { return m_localAddress; }
    int ruleCount() const { return m_ruleCount; }
    int chainCount() const { return m_chainCount; }
    std::optional<QDateTime> ruleSetDate() const { return m_ruleSetDate; }
    bool ruleSetUpdating() const { return m_ruleSetUpdating; }
    // The rule sets the last update on this page could not download ("geoip-cn.srs, ..."),
    // until an update gets them all; the row says so in place of the date (the names in
    // its tooltip).
    const QString &ruleSetFailure() const { return m_ruleSetFailure; }
    std::optional<bool> helperInstalled() const { return m_helperInstalled; }
    bool helperBusy() const { return m_helperBusy; }
    bool coreOutdated() const { return m_coreOutdated; }
    std::optional<bool> launchAtLogin() const { return m_launchAtLogin; }
    // Enhanced mode in force (a core runs in it).
    bool tunMode() const;

    // "<address>:<port>" of the mixed inbound as other programs reach it.
    QString mixedAddress() const;
    // The helper's status line key, and whether it is drawn as an error.
    QString helperStatusKey() const;
    static QString fmtDate(const QDateTime &time);

    // ---- operations ----
    QCoro::Task<void> loadAllowLan();
    QCoro::Task<void> resolveLocalIp();
    QCoro::Task<void> loadRuleCount();
    QCoro::Task<void> loadChainCount();
    QCoro::Task<void> loadServiceStatus();
    QCoro::Task<void> loadLaunchAtLogin();
    QCoro::Task<void> loadRuleSetInfo();
    QCoro::Task<void> refresh();
    QCoro::Task<void> setAllowLan(bool on);
    QCoro::Task<void> setLaunchAtLogin(bool on);
    QCoro::Task<void> installService();
    QCoro::Task<void> uninstallService();
    QCoro::Task<void> updateRuleSets();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);

private:
    bool isLive() const { return !m_disposed; }
    QCoro::Task<void> helperAction(bool install);

    ConnectionController &m_connection;
    AppHost &m_host;
    std::function<void()> m_onRefresh;
    bool m_disposed = false;
    bool m_allowLan = false;
    std::optional<QString> m_localAddress;
    int m_ruleCount = 0;
    int m_chainCount = 0;
    std::optional<QDateTime> m_ruleSetDate;
    bool m_ruleSetUpdating = false;
    QString m_ruleSetFailure;
    std::optional<bool> m_helperInstalled;
    bool m_helperBusy = false;
    bool m_coreOutdated = false;
    std::optional<bool> m_launchAtLogin;
    bool m_allowLanBusy = false;
    bool m_launchBusy = false;
};
