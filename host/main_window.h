#pragma once
// The host's main window: hosts App's view, owns the tray item (channel "ruvane/tray"),
// answers the core-control channel "ruvane/singbox", stays hidden the first time it is put on screen (App decides when
// it is shown) and stops the core child when it closes.

#include "generated_plugin_registrant.h"

#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/os/admin_prompt.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

namespace platform {
class AppView;
}
class CoreProcess;
class NativeTrayManager;

class MainWindow : public QMainWindow, public PluginRegistry {
    Q_OBJECT
public:
    static constexpr const char *kChannelName = "ruvane/singbox";

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    platform::AppView *appView() const { return m_view; }
    CoreProcess *core() const { return m_core; }
    NativeTrayManager *tray() const { return m_tray; }
    bool launchOrderConsumed() const { return m_launchOrderConsumed; }

    // The first time the window is put on screen it stays hidden (it never reaches the
    // screen then); every later order passes through.
    void setVisible(bool visible) override;

    PluginRegistrar *registrarForPlugin(const QString &key) override;
    QStringList registeredPlugins() const;

    // Tests drive the macOS backends with fake tools.
    void setOsBackendForTesting(platform::AdminBackend backend);
    platform::AdminBackend osBackend() const { return m_backend; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    static void handleSingboxCall(QPointer<MainWindow> window, const platform::MethodCall &call,
                                  const platform::MethodResult &result);
    static QCoro::Task<void> runCall(QPointer<MainWindow> window, platform::MethodCall call,
                                     platform::MethodResult result);

    platform::AdminBackend m_backend;
    platform::AppView *m_view;
    CoreProcess *m_core;
    NativeTrayManager *m_tray;
    bool m_launchOrderConsumed = false;
    // Calls are carried out one after another, in arrival order.
    platform::SerialQueue m_calls;
    std::map<QString, std::unique_ptr<PluginRegistrar>> m_registrars;
    QStringList m_registrationOrder;
};
