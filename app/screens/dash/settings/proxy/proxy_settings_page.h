#pragma once
// The advanced proxy settings page that the settings tab opens: the local mixed address
// with copy, LAN sharing, launch at login, the privileged helper, the routing-rule and
// chained-proxy entries with their counts, and the rule-set update, in a list that a pull
// refreshes.

#include "screens/dash/settings/proxy/proxy_settings_state.h"

#include <QWidget>

class AppSwitch;
class PullToRefresh;
class QLabel;
class QPushButton;
class QStackedWidget;
class Pressable;
class ActivitySpinner;

class ProxySettingsPage : public QWidget {
    Q_OBJECT
public:
    // `onRefresh`: called at the end of a pull (the settings tab reloads its routing
    // mode). On the application's connection and desktop unless given.
    explicit ProxySettingsPage(std::function<void()> onRefresh = {}, QWidget *parent = nullptr);
    ProxySettingsPage(ConnectionController &connection, AppHost &host, std::function<void()> onRefresh,
                      QWidget *parent = nullptr);
    ~ProxySettingsPage() override;

    ProxySettingsState *state() const { return m_state; }
    QLabel *addressLabel() const { return m_address; }
    // The rule-set row's date, or what its last update failed to get.
    QLabel *ruleSetLabel() const { return m_ruleSetDate; }
    QLabel *copyIcon() const { return m_copyIcon; }
    PullToRefresh *pull() const { return m_pull; }
    QLabel *helperStatus() const { return m_helperStatus; }
    QPushButton *helperButton() const { return m_helperButton; }
    AppSwitch *lanSwitch() const { return m_lan; }
    AppSwitch *launchSwitch() const { return m_launch; }
    // Copies the address when the core runs.
    void copyAddress();
    void confirmUninstall();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ProxySettingsState *m_state;
    PullToRefresh *m_pull = nullptr;
    Pressable *m_addressRow = nullptr;
    QLabel *m_address = nullptr;
    QLabel *m_copyIcon = nullptr;
    AppSwitch *m_lan = nullptr;
    AppSwitch *m_launch = nullptr;
    QLabel *m_helperStatus = nullptr;
    QLabel *m_helperLabel = nullptr;
    QPushButton *m_helperButton = nullptr;
    ActivitySpinner *m_helperSpinner = nullptr;
    QLabel *m_chainCount = nullptr;
    QLabel *m_ruleCount = nullptr;
    QLabel *m_ruleSetDate = nullptr;
    ActivitySpinner *m_ruleSetSpinner = nullptr;
    Pressable *m_ruleSetRow = nullptr;
    // An entry page was opened: its counts are read again when this page shows again.
    bool m_countsOnReturn = false;
};
