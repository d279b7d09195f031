#include "services/singbox/singbox_service.h"

// The engine's operations are filled in with the core's start, stop and system-proxy
// work; until then they complete without effect.

std::function<void()> SingboxService::onCoreRestarted;

QCoro::Task<void> SingboxService::clearSystemProxy() { co_return; }

QCoro::Task<void> SingboxService::stop(bool sweepElevatedOrphans) { co_return; }

QCoro::Task<void> SingboxService::logLastExitReport() { co_return; }

QCoro::Task<bool> SingboxService::isRunning() { co_return false; }

QCoro::Task<void> SingboxService::shutdownForExit() { co_return; }

void SingboxService::resetForTesting() { onCoreRestarted = nullptr; }
