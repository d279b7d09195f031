#pragma once
// The settings tab's fields and operations, without widgets: the account (e-mail,
// balance, auto renewal), the running core's routing mode, the website, support and
// update rows, the debug-log unlock and logout. The routing mode and the core's stop at
// logout go through the connection controller.

#include "platform/url_opener.h"
#include "services/connection/connection_controller.h"
#include "services/toast.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class SettingsPageState : public QObject {
    Q_OBJECT
public:
    // The account card's rows, top to bottom.
    enum class AccountRow { email, balance, redeem, autoRenewal, orders, trafficLog, tickets, invite, changePassword, sessions };

    static constexpr int kDebugUnlockTaps = 10;

    // On the application's connection and the desktop's browser unless given.
    explicit SettingsPageState(ConnectionController &connection = ConnectionController::instance(),
                               platform::UrlOpener &browser = platform::UrlOpener::desktop(), QObject *parent = nullptr);

    ConnectionController &connection() const { return m_connection; }
    // What the website, the chat's links, the update sheet and the pages opened from
    // the tab hand addresses to.
    platform::UrlOpener &browser() const { return m_browser; }

    // Starts the user-info, version and routing-mode loads without waiting for them.
    void initState();
    // Stops reporting: later answers change nothing.
    void dispose();

    // ---- fields ----
    std::optional<QString> email() const { return m_email; }
    std::optional<qint64> balance() const { return m_balance; }
    std::optional<bool> autoRenewal() const { return m_autoRenewal; }
    bool autoRenewalBusy() const { return m_autoRenewalBusy; }
    bool userLoading() const { return m_userLoading; }
    bool websiteBusy() const { return m_websiteBusy; }
    // The website's address when no browser took it, for the user to copy or open: the
    // configured address, or the panel's site without its one-time sign-in code.
    const std::optional<QUrl> &websiteAddress() const { return m_websiteAddress; }
    bool updateBusy() const { return m_updateBusy; }
    std::optional<QString> mode() const { return m_mode; }
    QStringList modeList() const { return m_modeList; }
    // What the picker offers: the core's list, or rule and global while it is empty.
    QStringList pickerModes() const;
    bool modeBusy() const { return m_modeBusy; }
    QString version() const { return m_version; }
    QString platformName() const { return m_platform; }
    int versionTaps() const { return m_versionTaps; }
    bool debugUnlocked() const { return m_debugUnlocked; }
    bool loggingOut() const { return m_loggingOut; }

    // ---- what shows ----
    std::vector<AccountRow> accountRows() const;
    // The balance row carries the deposit button.
    bool balanceHasDeposit() const;
    // "¥" and yuan with two decimals, "—" when unknown, the loading text while loading.
    QString balanceText() const;
    QString emailText() const;
    // The note under the account card (empty when none shows).
    QString accountNote() const;
    bool showLanguage() const;
    bool showSupport() const;
    bool showDebugLog() const;
    // "<platform> · v<version>" (empty while the version is unknown).
    QString footerText() const;

    // ---- operations ----
    QCoro::Task<void> loadUserInfo();
    QCoro::Task<void> setAutoRenewal(bool on);
    QCoro::Task<void> loadClashMode();
    void refreshClashMode();
    QCoro::Task<void> setClashMode(QString mode);
    QCoro::Task<void> loadDeviceInfo();
    // Pull to refresh: the user info and the mode together; false, with an error toast
    // that says why, when the account could not be read.
    QCoro::Task<bool> refresh();
    // The official website: the configured address, else the panel's one-time sign-in
    // link. Only http and https addresses are opened; the link is never logged.
    QCoro::Task<void> openWebsite();
    // The website's address shown: to the clipboard, or to the browser once more.
    void copyWebsiteAddress();
    void openWebsiteAddress();
    // The update check the view hands in (it shows its own toasts or sheet).
    QCoro::Task<void> checkUpdate(std::function<QCoro::Task<void>()> check);
    // The support chat with the subscription when it can be fetched, over `context`'s
    // window.
    QCoro::Task<void> openSupport(QObject *context);
    void tapVersionFooter();
    // Clears the system proxy, stops the core, resets the chat and signs out, each step
    // on its own so one failing never skips the rest; then announces loggedOut.
    QCoro::Task<void> handleLogout();

signals:
    void changed();
    void toastRequested(ToastKind kind, const QString &text);
    // The session is gone: the page stack becomes the sign-in screen.
    void loggedOut();

private:
    bool isLive() const { return !m_disposed; }
    void setModeFallback(const std::optional<QString> &stored);
    void showWebsiteAddress(std::optional<QUrl> address);

    ConnectionController &m_connection;
    platform::UrlOpener &m_browser;
    bool m_disposed = false;
    std::optional<QString> m_email;
    std::optional<qint64> m_balance;
    std::optional<bool> m_autoRenewal;
    bool m_autoRenewalBusy = false;
    bool m_userLoading = true;
    quint64 m_userReads = 0; // reads of the account started, the latest one applies
    // Why the latest read of the account failed; none after one that succeeded.
    std::optional<QString> m_userReadError;
    bool m_websiteBusy = false;
    std::optional<QUrl> m_websiteAddress;
    bool m_updateBusy = false;
    std::optional<QString> m_mode;
    QStringList m_modeList;
    bool m_modeBusy = false;
    QString m_version;
    QString m_platform;
    int m_versionTaps = 0;
    bool m_debugUnlocked = false;
    bool m_loggingOut = false;
};
