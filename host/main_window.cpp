/*
 * Builds the host window and turns method-channel calls into work on the core process, the login
 * item, the dock and the core's rights. A call enters through handleSingboxCall, which refuses
 * unknown names at once and queues the rest on m_calls; runCall then carries it out. Closing the
 * window queues a core stop on the same queue, so the stop waits its turn behind earlier calls.
 * The window can go away while work is queued or suspended, so the static handlers hold it by
 * QPointer and test it again.
 */
#include "main_window.h"

#include "app_delegate.h"
#include "core_process.h"
#include "launch_at_login.h"
#include "native_tray_manager.h"

#include "platform/app_view.h"
#include "platform/os/core_rights.h"
#include "platform/os/dock.h"

#include <QCloseEvent>

#include <optional>

namespace {

using platform::json;

// Gives nullopt for a missing key and a wrong type alike: {"path": 5} counts as no path. An empty
// string is still a string and is passed on.
std::optional<QString> stringArgument(const json &arguments, const char *key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Takes the pointer by value, so the coroutine keeps its own copy while it waits; a core destroyed
// before its turn comes makes this a no-op.
QCoro::Task<void> stopCore(QPointer<CoreProcess> core) {
    if (core) co_await core->stopSingbox();
}

// A new method needs its name here and a branch in runCall: without the name it is refused before
// queueing, without the branch it falls through to the final notImplemented.
const QStringList &channelMethods() {
    static const QStringList methods{
        QStringLiteral("installBinary"),     QStringLiteral("start"),           QStringLiteral("stop"),
        QStringLiteral("isRunning"),         QStringLiteral("reloadConfig"),    QStringLiteral("setTunPermission"),
        QStringLiteral("clearTunPermission"), QStringLiteral("launchedAtLogin"), QStringLiteral("getLaunchAtLogin"),
        QStringLiteral("setLaunchAtLogin"),  QStringLiteral("hideDock"),        QStringLiteral("showDock"),
    };
    return methods;
}

} // namespace

// Members are initialised in declaration order, so m_backend must stay declared before m_core,
// whose constructor reads it.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_backend(platform::AdminPrompt::currentBackend()), m_view(new platform::AppView(this)),
      m_core(new CoreProcess(m_backend, this)), m_tray(new NativeTrayManager(this)) {
    setCentralWidget(m_view);
    resize(420, 760);

    // The tray channel opens before the core-control channel.
    m_tray->setup();

    // The handler holds the window weakly: once the window is gone, calls answer false.
    platform::MethodChannel channel(QString::fromLatin1(kChannelName), platform::ChannelEnd::Host);
    QPointer<MainWindow> weak(this);
    channel.setMethodCallHandler([weak](const platform::MethodCall &call, const platform::MethodResult &result) {
        handleSingboxCall(weak, call, result);
    });
    // Calls back into registrarForPlugin on this object, so the registrar map and order list must
    // already be constructed.
    RegisterGeneratedPlugins(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::setOsBackendForTesting(platform::AdminBackend backend) {
    // CoreProcess holds its own copy of the backend, so both are changed together. A call already
    // in runCall keeps the one it read at its start.
    m_backend = backend;
    m_core->setBackend(backend);
}

void MainWindow::setVisible(bool visible) {
    // The order of the launch is taken and dropped before the window reaches the screen:
    // shown and hidden at once, it would be mapped without its size and place (which App
    // sets when it shows it), and a window manager that places such a window by hand
    // waits for the user with the window unmapped (twm) or keeps the stale state.
    if (visible && !m_launchOrderConsumed) {
        // Only a show uses up the launch order: main's window.show() arrives as setVisible(true)
        // and stops here, the next show goes through, and a hide before either leaves the flag
        // alone.
        m_launchOrderConsumed = true;
        return;
    }
    QMainWindow::setVisible(visible);
}

PluginRegistrar *MainWindow::registrarForPlugin(const QString &key) {
    // A new key gets an empty slot, which marks it as first seen. Asking again for the same key
    // returns the same registrar and adds nothing to the order; the window owns it, so the pointer
    // ends with the window.
    auto &slot = m_registrars[key];
    if (!slot) {
        slot = std::make_unique<PluginRegistrar>(key);
        m_registrationOrder << key;
    }
    return slot.get();
}

QStringList MainWindow::registeredPlugins() const { return m_registrationOrder; }

void MainWindow::closeEvent(QCloseEvent *event) {
    QMainWindow::closeEvent(event);
    // A refused close leaves the window in use, so the core keeps running.
    if (!event->isAccepted()) return;
    QPointer<CoreProcess> core(m_core);
    platform::spawn(m_calls.enqueue<void>([core]() { return stopCore(core); }),
                    QStringLiteral("stopping the core on close"));
}

void MainWindow::handleSingboxCall(QPointer<MainWindow> window, const platform::MethodCall &call,
                                   const platform::MethodResult &result) {
    if (!window) {
        result.success(false);
        return;
    }
    if (!channelMethods().contains(call.method)) {
        result.notImplemented();
        return;
    }
    // The lambda is no coroutine itself: it copies its captures into runCall's by-value
    // parameters, which live as long as the call does.
    platform::spawn(window->m_calls.enqueue<void>([window, call, result]() { return runCall(window, call, result); }),
                    QStringLiteral("ruvane/singbox ") + call.method);
}

QCoro::Task<void> MainWindow::runCall(QPointer<MainWindow> window, platform::MethodCall call,
                                      platform::MethodResult result) {
    // Tested again because the window may have gone while the call waited in the queue.
    if (!window) {
        result.success(false);
        co_return;
    }
    const QString &method = call.method;
    const json &args = call.arguments;
    const platform::AdminBackend backend = window->m_backend;

    if (method == QLatin1String("installBinary")) {
        const auto path = stringArgument(args, "path");
        if (!path) {
            result.success(false);
            co_return;
        }
        const bool ok = co_await CoreProcess::prepareExecutable(backend, *path);
        // The window is looked at again after the wait; if it went meanwhile, the answer is false
        // even when the preparation succeeded.
        result.success(window ? ok : false);
    } else if (method == QLatin1String("start")) {
        const auto binaryPath = stringArgument(args, "binaryPath");
        const auto configPath = stringArgument(args, "configPath");
        if (!binaryPath || !configPath) {
            result.success(false);
            co_return;
        }
        // CoreProcess answers this result itself, for a spawned child only at its liveness check,
        // so answering here as well would reply twice.
        co_await window->m_core->start(*binaryPath, *configPath, result);
    } else if (method == QLatin1String("stop")) {
        co_await window->m_core->stopSingbox();
        if (window) result.success(nullptr);
        else result.success(false);
    } else if (method == QLatin1String("isRunning")) {
        result.success(window->m_core->isRunning());
    } else if (method == QLatin1String("reloadConfig")) {
        if (window->m_core->reload()) result.success(true);
        else result.error(QStringLiteral("NOT_RUNNING"), QStringLiteral("sing-box 未运行，无法重载"), nullptr);
    } else if (method == QLatin1String("setTunPermission")) {
        const auto path = stringArgument(args, "binaryPath");
        if (!path) {
            result.success(false);
            co_return;
        }
        // After this wait only the local grant and result are used, so no second window check is
        // needed.
        const platform::CoreRightsGrant grant = co_await platform::CoreRights::grant(backend, *path);
        switch (grant.outcome) {
        case platform::CoreRightsGrant::Outcome::Granted:
            result.success(true);
            break;
        case platform::CoreRightsGrant::Outcome::Cancelled:
            result.error(QStringLiteral("AUTH_CANCELLED"), QStringLiteral("用户取消了授权"), nullptr);
            break;
        case platform::CoreRightsGrant::Outcome::Failed:
            result.error(QStringLiteral("PERMISSION_FAILED"), grant.message, nullptr);
            break;
        }
    } else if (method == QLatin1String("clearTunPermission")) {
        const auto path = stringArgument(args, "binaryPath");
        if (!path) {
            result.success(false);
            co_return;
        }
        result.success(platform::CoreRights::revoke(backend, *path));
    } else if (method == QLatin1String("launchedAtLogin")) {
        AppDelegate *delegate = AppDelegate::instance();
        if (!delegate) {
            result.success(false);
            co_return;
        }
        // The callback owns a copy of the result because runCall does not wait for it and may have
        // ended before the answer comes.
        delegate->queryLaunchedAtLogin([result](bool launched) { result.success(launched); });
    } else if (method == QLatin1String("getLaunchAtLogin")) {
        result.success(LaunchAtLogin::isEnabled(backend));
    } else if (method == QLatin1String("setLaunchAtLogin")) {
        // A missing or mistyped flag changes nothing and is answered as the failure it is.
        if (!args.is_object() || !args.contains("enabled") || !args["enabled"].is_boolean()) {
            // Only a JSON boolean gets past the test, so 1 or "true" ends here too.
            result.error(QStringLiteral("launch_at_login"), QStringLiteral("\"enabled\" must be true or false"), nullptr);
            co_return;
        }
        const auto failure = LaunchAtLogin::setEnabled(args["enabled"].get<bool>(), backend);
        if (failure) result.error(QStringLiteral("launch_at_login"), *failure, nullptr);
        else result.success(nullptr);
    } else if (method == QLatin1String("hideDock")) {
        platform::Dock::setActivationPolicy(backend, platform::ActivationPolicy::Accessory);
        result.success(nullptr);
    } else if (method == QLatin1String("showDock")) {
        platform::Dock::setActivationPolicy(backend, platform::ActivationPolicy::Regular);
        result.success(nullptr);
    } else {
        result.notImplemented();
    }
}
