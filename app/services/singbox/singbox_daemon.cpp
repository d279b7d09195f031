#include "services/singbox/singbox_daemon.h"

#include <stdexcept>

QCoro::Task<bool> SingboxDaemon::isAvailable(bool) { co_return false; }

QCoro::Task<void> SingboxDaemon::start(QString) {
    throw std::runtime_error("Exception: helper not available");
    co_return;
}

QCoro::Task<bool> SingboxDaemon::stop(std::chrono::milliseconds) {
    throw std::runtime_error("Exception: helper not available");
    co_return false;
}

QCoro::Task<void> SingboxDaemon::reload() {
    throw std::runtime_error("Exception: helper not available");
    co_return;
}

QCoro::Task<bool> SingboxDaemon::isCoreRunning() { co_return false; }

QCoro::Task<platform::AdminPromptResult> SingboxDaemon::_runElevatedMacScript(QString script) {
    co_return co_await platform::AdminPrompt::run(script);
}
