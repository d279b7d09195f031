#pragma once
// The host's tray item: the tray icon with the live upload and download rates drawn
// beside it, and a menu of actions (show the window, system proxy, enhanced mode, node
// choice, copy a shell export line, quit). It holds no proxy logic: App drives it over
// the channel "ruvane/tray" ("init", "updateState", "updateTraffic", "destroy") and
// every click that needs the engine goes back to App as "trayAction". Only copying the
// export line is done here.
//
// The menu is kept as plain data (TrayMenuModel) and turned into a QMenu from it, so
// what the menu holds can be read where no system tray exists (offscreen).

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace platform {
struct MethodCall;
class MethodResult;
} // namespace platform

// One entry of the tray menu.
struct TrayMenuItem {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    // The label key ("show_window", ...); empty for separators and node entries.
    QString labelKey;
    QString title;
    // The key equivalent ("m", "s", "e", "c", "q"), used with the menu's modifier.
    QString keyEquivalent;
    // The manager's method the item triggers ("onShowWindow", ...), empty for none.
    QString action;
    bool enabled = true;
    bool checked = false;
    // The index of a node entry in the node list; -1 elsewhere.
    int tag = -1;
    std::vector<TrayMenuItem> submenu;

    bool isSeparator() const { return kind == Kind::separator; }
};

struct TrayMenuModel {
    std::vector<TrayMenuItem> items;
    // A compact text of the top level, for tests and logs: titles, "-" for separators,
    // a submenu as "Title[a,b]".
    QStringList outline() const;
};

// The tray item and what it shows.
struct TrayStatusItem {
    QSystemTrayIcon *icon = nullptr;
    // The icon alone until the first rate image. On macOS the item shows this image;
    // square tray icons elsewhere keep the icon and carry the rates in the tooltip.
    QImage image;
    bool imageOnly = false;
    QString title;
    QString toolTip;
};

class NativeTrayManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannelName = "ruvane/tray";
    static constexpr int kDefaultProxyPort = 12450;

    explicit NativeTrayManager(QObject *parent = nullptr);
    ~NativeTrayManager() override;

    // Opens the channel "ruvane/tray" on the host's end; its handler holds the
    // manager weakly (calls after the manager is gone answer "not implemented").
    void setup();
    bool hasChannel() const { return m_channelReady; }

    // ---- state (read by tests) ----
    bool hasStatusItem() const { return m_statusItem.has_value(); }
    const TrayStatusItem *statusItem() const { return m_statusItem ? &*m_statusItem : nullptr; }
    bool httpProxyEnabled() const { return m_httpProxyEnabled; }
    bool tunActive() const { return m_tunActive; }
    bool coreRunning() const { return m_coreRunning; }
    const std::optional<QString> &currentNode() const { return m_currentNode; }
    const QStringList &allNodes() const { return m_allNodes; }
    const std::map<QString, qint64> &nodeLatency() const { return m_nodeLatency; }
    int proxyPort() const { return m_proxyPort; }
    const std::map<QString, QString> &labels() const { return m_labels; }
    const std::optional<QImage> &trayIcon() const { return m_trayIcon; }
    // The menu as last rebuilt, and the menu widget made from it.
    const TrayMenuModel &menuModel() const { return m_model; }
    QMenu *menu() const { return m_menu.get(); }
    // Whether the rate text is drawn white (dark menu bar) or black.
    void setDarkAppearance(bool dark) { m_darkAppearance = dark; }
    bool darkAppearance() const { return m_darkAppearance; }

    // ---- channel operations ----
    void initTray(const nlohmann::json *arguments);
    void updateState(const nlohmann::json &arguments);
    void updateTraffic(const nlohmann::json &arguments);
    void destroyTray();

    // ---- menu actions ----
    void onShowWindow();
    void onToggleProxy();
    void onToggleTun();
    void onSwitchNode(int tag);
    void onCopyExport();
    void onQuit();

    // The line "Copy Shell Export" puts on the clipboard for `port`.
    static QString exportLine(int port);
    // A rate in bytes per second as a text of at least four characters and its unit.
    static QString formatSpeed(qint64 bytesPerSecond);
    // The default title of a label key ("" for an unknown key).
    static QString defaultTitle(const QString &labelKey);
    // The rate image (icon, up text above down text), in points; tests read it.
    QImage rateImage(qint64 up, qint64 down) const;
    // Finds the icon for an asset name (default "assets/tray_icon.png"); none when
    // neither a file nor a theme symbol loads.
    static std::optional<QImage> loadTrayIcon(const std::optional<QString> &path);

    // Every "trayAction" sent, in order (tests; kept only when recording is on).
    void setRecordActionsForTesting(bool on) { m_recordActions = on; }
    const std::vector<nlohmann::json> &sentActions() const { return m_sentActions; }

private:
    static void handleCall(QPointer<NativeTrayManager> manager, const platform::MethodCall &call,
                           const platform::MethodResult &result);
    void rebuildMenu();
    TrayMenuModel buildModel() const;
    QString titleFor(const QString &labelKey) const;
    void sendAction(const QString &action, const nlohmann::json &data = nullptr);
    void applyToStatusItem();

    std::optional<TrayStatusItem> m_statusItem;
    bool m_channelReady = false;
    bool m_httpProxyEnabled = false;
    bool m_tunActive = false;
    bool m_coreRunning = false;
    std::optional<QString> m_currentNode;
    QStringList m_allNodes;
    std::map<QString, qint64> m_nodeLatency;
    int m_proxyPort = kDefaultProxyPort;
    std::map<QString, QString> m_labels;
    std::optional<QImage> m_trayIcon;
    // The image last handed to the tray icon (QImage::cacheKey), 0 for none.
    qint64 m_shownImageKey = 0;

    TrayMenuModel m_model;
    std::unique_ptr<QMenu> m_menu;
    bool m_darkAppearance = false;
    bool m_recordActions = false;
    std::vector<nlohmann::json> m_sentActions;
};
