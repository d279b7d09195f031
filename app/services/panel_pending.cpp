// Stand-ins for the panel functions until the panel client is merged in: weak
// definitions, so the real ones replace them without a clash. Remove with the merge.
#include "services/request.h"

#define QELM_WEAK __attribute__((weak))

QELM_WEAK std::optional<QString> apiBase;
QELM_WEAK bool offlineMode = false;
QELM_WEAK std::function<void()> sessionExpiredHandler;

QELM_WEAK QCoro::Task<std::optional<QString>> initApi() { co_return std::nullopt; }
QELM_WEAK QCoro::Task<bool> restoreApiRoute() { co_return false; }
QELM_WEAK QCoro::Task<bool> refreshSiteConfig() { co_return false; }
QELM_WEAK QCoro::Task<std::optional<QString>> getAuthToken() { co_return std::nullopt; }
