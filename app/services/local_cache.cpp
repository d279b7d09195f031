#include "services/local_cache.h"

#include "platform/app_paths.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"

#include <optional>

namespace {
// The package name, read once and kept for the life of the process.
std::optional<QString> _localCacheKeyValue;
} // namespace

QCoro::Task<QString> localCacheKey() {
    if (!_localCacheKeyValue) _localCacheKeyValue = platform::AppPaths::bundleId();
    // A copy: QCoro's co_return moves from whatever lvalue it is given.
    QString key = *_localCacheKeyValue;
    co_return key;
}

platform::CredentialFileSupport localFormatCredentialFile() {
    platform::CredentialFileSupport support;
    support.encrypt = [](const QString &plain) { return CryptoHelper::encryptLocal(plain, platform::AppPaths::bundleId()); };
    support.decrypt = [](const QString &sealed) { return CryptoHelper::decryptLocal(sealed, platform::AppPaths::bundleId()); };
    support.warn = [](const QString &text) { appLogger().warning(text); };
    return support;
}
