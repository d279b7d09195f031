// The connection's switches and the core's own ends: the status check of a new session,
// the system-proxy and enhanced-mode switches with the helper offer, a core that ends
// on its own and the user's retry, the routing mode, and the core operations of the
// settings pages.

#include "services/connection/connection_controller.h"

#include "services/app_logger.h"
#include "services/singbox/admin_rights.h"
#include "services/singbox/singbox_errors.h"
#include "services/toast.h"

#include "platform/clock.h"
#include "platform/durations.h"
#include "platform/localization.h"
#include "preference_keys.h"

namespace durations = platform::durations;

// ---------------------------------------------------------------- switches

QCoro::Task<void> ConnectionController::syncConnectionStatus() {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine &engine = m_engine;
    bool running = false;
    std::exception_ptr failure;
    try {
        running = co_await engine.isRunning();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        appLogger().error(QStringLiteral("[Home] sync sing-box status failed: ") + platform::describeException(failure));
        co_return;
    }
    if (!self || !live(session)) co_return;
    if (!running) {
        try {
            co_await engine.clearSystemProxy();
        } catch (...) {
        }
        co_return;
    }
    setPhase(EnginePhase::running);
    redraw();
    syncTrayState();
    platform::spawn(fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
}

QCoro::Task<void> ConnectionController::toggleHttpProxy() {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine &engine = m_engine;
    const bool want = !httpProxyEnabled();
    // The tile shows the wanted mode at once; the engine records the mode once it is set.
    m_proxySwitchTarget = want;
    const int generation = ++m_proxySwitchGeneration;
    redraw();
    std::exception_ptr failure;
    try {
        if (want) co_await engine.setSystemProxy();
        else co_await engine.clearSystemProxy();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (m_proxySwitchGeneration == generation) m_proxySwitchTarget.reset();
    if (failure) {
        // Back to the mode in force, without a word and without telling the tray.
        if (live(session)) redraw();
        co_return;
    }
    syncTrayState();
}

QCoro::Task<void> ConnectionController::toggleTunMode() { co_await toggleTunModeFrom(false); }

QCoro::Task<void> ConnectionController::toggleTunModeFrom(bool fromTray) {
    if (!coreRunning() || m_tunToggling || m_tunOffering) co_return;
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    const bool want = !EngineState::instance().core().tun;
    if (want) {
        // The helper offer is answered before the switch takes its turn on the chain,
        // so an open offer holds up no node application, and the tile changes only
        // once the user has answered.
        m_tunOffering = true;
        std::exception_ptr offerFailure;
        try {
            co_await promptInstallDaemonIfNeeded(fromTray);
        } catch (...) {
            offerFailure = std::current_exception();
        }
        if (!self) co_return;
        m_tunOffering = false;
        if (const auto cause = adminRightsUnavailableText(offerFailure)) {
            // Nothing can ask for administrator rights: the switch cannot work either.
            if (live(session)) emit toastRequested(ToastKind::error, *cause);
            co_return;
        }
        if (offerFailure)
            appLogger().warning(QStringLiteral("[Home] helper offer failed, switching without the helper: ") +
                                platform::describeException(offerFailure));
        if (!live(session) || !coreRunning()) co_return;
    }
    m_tunToggling = true;
    m_tunSwitchTarget = want;
    redraw();
    // The switch stops and starts the core, so it takes its turn on the same chain as
    // every node application: nothing can reload or start a core in between.
    platform::Deferred<void> entry = enqueue([self, want]() -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->toggleTunModeSteps(want);
    });
    try {
        co_await entry;
    } catch (...) {
    }
}

QCoro::Task<void> ConnectionController::toggleTunModeSteps(bool want) {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine &engine = m_engine;
    const NodeList list = m_nodes;
    // The system proxy is taken down around the restart and put back afterwards: it is
    // wanted when it was on before, or was switched on meanwhile.
    bool proxyTakenDown = false;
    auto proxyWanted = [&proxyTakenDown] { return proxyTakenDown || EngineState::instance().systemProxyOn(); };
    bool coreStopped = false;
    std::exception_ptr failure;
    try {
        if (want) co_await engine.setTunPermission();
        if (self && EngineState::instance().systemProxyOn()) {
            co_await engine.clearSystemProxy();
            proxyTakenDown = true;
        }
        if (self) ++m_selectorEpoch;
        co_await engine.stop(false);
        coreStopped = true;
        co_await engine.connect(list, want, true);
        if (!self || !live(session)) {
            if (self) m_tunToggling = false;
            co_return;
        }
        setPhase(EnginePhase::running);
        redraw();
        if (proxyWanted()) co_await engine.setSystemProxy();
        if (!self) co_return;
        platform::spawn(fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
        syncTrayState();
        if (!want) platform::spawn(engine.clearTunPermission(), QStringLiteral("[Home] clear TUN permission"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        appLogger().error(QStringLiteral("[Home] enhanced mode switch to %1 failed: ").arg(logformat::boolText(want)) + platform::describeException(failure));
        bool running = self ? coreRunning() : false;
        if (coreStopped) {
            running = false;
            std::exception_ptr restoreFailure;
            try {
                co_await engine.connect(list, !want, true);
            } catch (...) {
                restoreFailure = std::current_exception();
            }
            if (!restoreFailure) {
                running = true;
                if (self && proxyWanted()) {
                    try {
                        co_await engine.setSystemProxy();
                    } catch (...) {
                    }
                }
                if (self) {
                    // The polling checks the core's mark after its first wait.
                    setPhase(EnginePhase::running);
                    platform::spawn(fetchSelectorInfo(), QStringLiteral("[Home] selector polling"));
                }
            } else {
                appLogger().error(QStringLiteral("[Home] restore previous mode failed: ") + platform::describeException(restoreFailure));
                try {
                    co_await engine.clearSystemProxy();
                } catch (...) {
                }
            }
        } else if (self && running && proxyWanted()) {
            try {
                co_await engine.setSystemProxy();
            } catch (...) {
            }
        }
        if (self) {
            // What runs now is the fact, whether or not the session lasts.
            if (running) setPhase(EnginePhase::running);
            else markStopped();
        }
        if (self && live(session)) {
            // Without a core the system proxy must not point at it.
            if (!running && EngineState::instance().systemProxyOn()) {
                try {
                    co_await engine.clearSystemProxy();
                } catch (...) {
                }
            }
        }
        if (self && live(session)) {
            redraw();
            syncTrayState();
            emit toastRequested(ToastKind::error, tunSwitchFailureText(failure));
        }
    }
    if (self) {
        m_tunToggling = false;
        redraw();
    }
}

QCoro::Task<bool> ConnectionController::promptInstallDaemonIfNeeded(bool fromTray) {
    QPointer<ConnectionController> self(this);
    const quint64 session = m_session;
    ProxyEngine &engine = m_engine;
    if (co_await engine.helperAvailable(false)) co_return true;
    if (!self || !live(session)) co_return false;
    // No offer of what cannot be installed: without a way to ask for administrator
    // rights the switch ends here with its cause.
    if (const auto missing = co_await engine.adminPromptMissing()) throw AdminRightsUnavailableError(*missing);
    if (!self || !live(session)) co_return false;
    if (prefs::daemonPromptDeclined.get()) co_return false;
    if (fromTray && showWindow) {
        auto show = showWindow;
        co_await show();
        if (!self || !live(session)) co_return false;
    }
    bool yes = false;
    if (installServicePrompt) {
        auto prompt = installServicePrompt;
        yes = co_await prompt();
    }
    if (!self) co_return false;
    if (!yes) {
        prefs::daemonPromptDeclined.set(true);
        co_return false;
    }
    std::exception_ptr failure;
    try {
        co_await engine.installHelper();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (self && live(session)) emit toastRequested(ToastKind::success, translate(QStringLiteral("settings.service_installed_toast")));
        co_return true;
    }
    appLogger().warning(QStringLiteral("[Home] daemon install failed: ") + platform::describeException(failure));
    if (adminRightsUnavailableText(failure)) std::rethrow_exception(failure); // the switch says it once
    if (self && live(session)) emit toastRequested(ToastKind::error, withoutExceptionPrefix(platform::describeException(failure)));
    co_return false;
}

// ---------------------------------------------------------------- the core's failures

QString ConnectionController::tunSwitchFailureText(const std::exception_ptr &failure) {
    if (auto cause = adminRightsUnavailableText(failure)) return *cause;
    const QString text = platform::describeException(failure);
    const QString hostStartFailed = QStringLiteral("sing-box 启动失败");
    if (text.contains(QStringLiteral("取消了授权"))) return translate(QStringLiteral("home.admin_required"));
    if (const qsizetype at = text.indexOf(hostStartFailed); at >= 0) {
        // The host's words are not the user's language: a translated summary, then the
        // core's own detail.
        QString detail = text.mid(at + hostStartFailed.size()).trimmed();
        while (!detail.isEmpty() && (detail.front() == QChar(0xFF1A) || detail.front() == QLatin1Char(':')))
            detail = detail.mid(1).trimmed();
        QString toast = translate(QStringLiteral("home.tun_start_failed"));
        if (!detail.isEmpty()) toast += QStringLiteral(": ") + detail;
        return toast;
    }
    return translate(QStringLiteral("home.toggle_failed"));
}

QString ConnectionController::startFailureText(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SingboxCoreMissingError &e) {
        return translate(QStringLiteral("home.core_missing"), {e.expectedPath()});
    } catch (const TooManyNodesError &) {
        return TooManyNodesError::userText();
    } catch (const SingboxError &e) {
        return e.message();
    } catch (const SingboxConfigException &e) {
        return translate(QStringLiteral("singbox.config_rejected")) + QStringLiteral(": ") + e.message();
    } catch (...) {
        return translate(QStringLiteral("singbox.start_failed_detail"), {withoutExceptionPrefix(platform::describeException(failure))});
    }
}

void ConnectionController::onCoreExited(const CoreExit &exit) {
    if (!isLive()) return;
    // The polling and latency fills of the ended core stop at their next check.
    ++m_selectorEpoch;
    m_latencyLoading = false;
    m_proxyWantedAfterExit = m_proxyWantedAfterExit || exit.systemProxyWasOn;
    const std::chrono::milliseconds now = platform::now();
    const bool again = m_lastUnexpectedExitAt && now - *m_lastUnexpectedExitAt < durations::coreExitWindow();
    m_lastUnexpectedExitAt = now;
    if (again) {
        m_startsHalted = true;
        m_startError = translate(QStringLiteral("home.core_exited_again"));
        markStopped();
        appLogger().warning(QStringLiteral("[Home] the core ended again within a minute; it stays stopped until the user retries"));
        emit toastRequested(ToastKind::error, *m_startError);
    } else {
        markStopped();
        appLogger().warning(QStringLiteral("[Home] the core ended unexpectedly; starting it again on the same node list"));
        emit toastRequested(ToastKind::error, translate(QStringLiteral("home.core_exited")));
    }
    redraw();
    syncTrayState();
    if (again || !m_subscribe) return;
    // The same node list again, in its turn on the chain.
    platform::spawn(
        [](platform::Deferred<void> entry) -> QCoro::Task<void> {
            try {
                co_await entry;
            } catch (...) {
            }
        }(queueApplyNodes(m_nodes, *m_subscribe)),
        QStringLiteral("[Home] start after the core ended"));
}

QCoro::Task<void> ConnectionController::retryConnection() {
    if (!isLive() || coreRunning() || starting()) co_return;
    m_startsHalted = false;
    m_startError.reset();
    // The user's start begins a new count of unasked ends.
    m_lastUnexpectedExitAt.reset();
    markStopped();
    redraw();
    if (!m_subscribe || m_nodes.empty()) {
        co_await fetchSubscribe();
        co_return;
    }
    try {
        co_await queueApplyNodes(m_nodes, *m_subscribe);
    } catch (...) {
    }
}

// ---------------------------------------------------------------- routing mode

QCoro::Task<bool> ConnectionController::setRoutingMode(QString mode) {
    bool ok = true;
    try {
        // Only an answer of success from the core counts.
        if (coreRunning()) co_await m_engine.setRoutingMode(mode);
    } catch (...) {
        ok = false;
        appLogger().debug(QStringLiteral("[Settings] mode change failed: ") + platform::describeException(std::current_exception()));
    }
    if (!ok) co_return false;
    m_routingMode = mode;
    prefs::clashMode.set(mode);
    co_return true;
}

QCoro::Task<std::optional<nlohmann::json>> ConnectionController::routingConfig() {
    if (!coreRunning()) co_return std::nullopt;
    co_return co_await m_engine.routingConfig();
}

// ---------------------------------------------------------------- the settings pages

QCoro::Task<bool> ConnectionController::restartCore() { co_return co_await m_engine.restart(); }

QCoro::Task<void> ConnectionController::clearSystemProxy() { co_await m_engine.clearSystemProxy(); }

QCoro::Task<void> ConnectionController::stopCore() {
    QPointer<ConnectionController> self(this);
    ++m_selectorEpoch;
    co_await m_engine.stop(false);
    if (self) setPhase(EnginePhase::stopped);
}
