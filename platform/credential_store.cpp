/*
 * Chooses the process-wide credential store and carries out its two kinds, one over the system's
 * services and one in memory. The system store asks its backend first and turns to the obscured
 * file when the backend reports no service; a read also looks there when the service lacks the
 * key. Detailed statuses end here: callers get a value or nullopt, or a bool, and the reason goes
 * to the warn callback. setFileSupport() must come before the first instance(), which copies those
 * callbacks into the store it builds.
 */
#include "platform/credential_store.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/test_hooks.h"

namespace platform {

namespace {

// Handed out as a reference to the pointer itself, so that instance() can fill it and
// setInstance() can replace it.
std::shared_ptr<CredentialStore> &currentStore() {
    static std::shared_ptr<CredentialStore> s;
    return s;
}

CredentialFileSupport &support() {
    static CredentialFileSupport s;
    return s;
}

QString statusText(SecretStatus status) {
    switch (status) {
    case SecretStatus::ok: return QStringLiteral("ok");
    case SecretStatus::notFound: return QStringLiteral("not found");
    case SecretStatus::noService: return QStringLiteral("no secret service");
    case SecretStatus::locked: return QStringLiteral("locked or refused");
    case SecretStatus::failed: return QStringLiteral("failed");
    }
    return {};
}

// "locked or refused (The keyring is locked)": the status, and the service's words.
QString why(const SecretResult &r) {
    return r.detail.isEmpty() ? statusText(r.status) : statusText(r.status) + QStringLiteral(" (") + r.detail + QLatin1Char(')');
}

} // namespace

CredentialStore &CredentialStore::instance() {
    auto &s = currentStore();
    // Built on first use, and again after setInstance() was given a null pointer.
    if (!s) {
        // Test runs on machines without a keyring keep secrets for the session only.
        if (testOverride("QELM_CREDENTIAL_STORE") == QStringLiteral("memory")) {
            // Chosen only by the exact word "memory"; with anything else the system store below is
            // built.
            s = std::make_shared<MemoryCredentialStore>();
            return *s;
        }
        s = std::make_shared<SystemCredentialStore>(std::make_shared<KeychainBackend>(AppPaths::bundleId()),
                                                    SystemCredentialStore::defaultFilePath(), support());
    }
    return *s;
}

// The old store is destroyed here unless someone else shares it, so a reference kept from an
// earlier instance() may no longer be valid.
void CredentialStore::setInstance(std::shared_ptr<CredentialStore> store) { currentStore() = std::move(store); }

// ---------------------------------------------------------------------------
// The system store

SystemCredentialStore::SystemCredentialStore(std::shared_ptr<SecretBackend> backend, QString filePath,
                                             CredentialFileSupport fileSupport)
    : m_backend(std::move(backend)), m_file(std::move(filePath), fileSupport), m_support(std::move(fileSupport)) {}

QString SystemCredentialStore::defaultFilePath() { return AppPaths::supportDirectory() + QStringLiteral("/credentials.enc"); }

void SystemCredentialStore::setFileSupport(CredentialFileSupport s) { support() = std::move(s); }

const CredentialFileSupport &SystemCredentialStore::fileSupport() { return support(); }

void SystemCredentialStore::warn(const QString &text) const {
    if (m_support.warn) m_support.warn(QStringLiteral("[Credentials] ") + text);
}

void SystemCredentialStore::noteFallback() {
    if (m_fallbackAnnounced) return;
    // Remembered per store object, so a newly built store announces its fallback again.
    m_fallbackAnnounced = true;
    // The local format's key comes from the program and the bundle identifier: the file
    // is obscured, and only its mode keeps others out.
    warn(QStringLiteral("no secret service on this system: secrets are kept obscured in ") + m_file.path() +
         QStringLiteral(", readable only by this user"));
}

QCoro::Task<std::optional<QString>> SystemCredentialStore::read(QString key) {
    const std::chrono::milliseconds limit = durations::credentialReadTimeout();
    // Only reads have a limit: write() and remove() wait for the backend as long as it takes. No
    // answer in time gives an empty optional, which is distinct from an answer that reports a
    // failure.
    const std::optional<SecretResult> answer = co_await withTimeout(m_backend->read(key), limit);
    if (!answer) {
        warn(QStringLiteral("the secret service did not answer within ") + QString::number(limit.count()) +
             QStringLiteral(" ms; read as empty"));
        // The file is not asked after a timeout, and the caller sees the same nullopt as for a
        // secret that does not exist.
        co_return std::nullopt;
    }
    SecretResult found = *answer;
    switch (found.status) {
    case SecretStatus::ok: break;
    case SecretStatus::noService:
        noteFallback();
        // The file's result replaces the backend's, so the checks after the switch judge whichever
        // place was asked last.
        found = m_file.read(key);
        break;
    case SecretStatus::notFound:
        // Kept in the file while no service existed.
        found = m_file.read(key);
        break;
    case SecretStatus::locked:
    // A refusal does not say that the key is missing, so the file is not consulted and the status
    // goes on to the warning below.
    case SecretStatus::failed: break;
    }
    if (found.status == SecretStatus::ok) co_return found.value;
    // A missing secret is an ordinary answer and is not logged.
    if (found.status != SecretStatus::notFound) warn(QStringLiteral("reading a secret failed: ") + why(found));
    co_return std::nullopt;
}

QCoro::Task<bool> SystemCredentialStore::write(QString key, QString value) {
    const SecretResult stored = co_await m_backend->write(key, value);
    // The file's copy goes only after the service has taken the new value, so a failed store does
    // not lose the old one. Left in place, it could come back through read() once the service no
    // longer has the key.
    if (stored.status == SecretStatus::ok) {
        // A copy kept in the file while no service existed is stale now.
        m_file.remove(key);
        co_return true;
    }
    // Only a missing service leads to the file. When the service is locked or fails, the secret is
    // not written there and the caller gets false.
    if (stored.status == SecretStatus::noService) {
        noteFallback();
        const SecretResult inFile = m_file.write(key, value);
        if (inFile.status == SecretStatus::ok) co_return true;
        warn(QStringLiteral("storing a secret failed: ") + why(inFile));
        co_return false;
    }
    warn(QStringLiteral("storing a secret failed: ") + why(stored));
    co_return false;
}

QCoro::Task<bool> SystemCredentialStore::remove(QString key) {
    const SecretResult removed = co_await m_backend->remove(key);
    // Each of these three means that the service holds nothing under the key.
    const bool serviceOk = removed.status == SecretStatus::ok || removed.status == SecretStatus::notFound ||
                           removed.status == SecretStatus::noService;
    if (!serviceOk) warn(QStringLiteral("removing a secret failed: ") + why(removed));
    // The file is cleared whatever the service answered, because read() falls back to it on
    // notFound and would bring a removed secret back.
    const SecretResult inFile = m_file.remove(key);
    const bool fileOk = inFile.status == SecretStatus::ok || inFile.status == SecretStatus::notFound;
    if (!fileOk) warn(QStringLiteral("removing a secret failed: ") + why(inFile));
    // Both places must be clear. With a locked service and a cleared file the result is false,
    // since the service may still hold the secret.
    co_return serviceOk && fileOk;
}

// ---------------------------------------------------------------------------
// In memory

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key) {
    // A failing store and a missing key look the same to the caller, as they do in the system
    // store.
    if (m_failing || !m_items.contains(key)) co_return std::nullopt;
    co_return m_items.value(key);
}

QCoro::Task<bool> MemoryCredentialStore::write(QString key, QString value) {
    if (m_failing) co_return false;
    m_items.insert(key, value);
    co_return true;
}

QCoro::Task<bool> MemoryCredentialStore::remove(QString key) {
    if (m_failing) co_return false;
    // Removing an unknown key changes nothing and still gives true, since no secret remains under
    // it.
    m_items.remove(key);
    co_return true;
}

} // namespace platform
