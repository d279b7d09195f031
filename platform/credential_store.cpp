#include "platform/credential_store.h"

#include "platform/app_paths.h"

#include "platform/async.h"
#include "platform/test_hooks.h"

#include <qt6keychain/keychain.h>

namespace platform {

namespace {
std::shared_ptr<CredentialStore> &current() {
    static std::shared_ptr<CredentialStore> s;
    return s;
}

// Runs a keychain job to its end and gives its error code. The connection is made
// before the job starts, so an answer given at once is not missed.
QCoro::Task<QKeychain::Error> finish(QKeychain::Job *job) {
    job->setAutoDelete(false);
    Deferred<QKeychain::Error> done;
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done](QKeychain::Job *j) mutable { done.resolve(j->error()); });
    job->start();
    co_return co_await done;
}
} // namespace

CredentialStore &CredentialStore::instance() {
    auto &s = current();
    if (!s) {
        // Test runs on machines without a keyring keep secrets for the session only.
        if (testOverride("QELM_CREDENTIAL_STORE") == QStringLiteral("memory")) {
            s = std::make_shared<MemoryCredentialStore>();
            return *s;
        }
        s = std::make_shared<KeychainCredentialStore>(AppPaths::bundleId());
    }
    return *s;
}

void CredentialStore::setInstance(std::shared_ptr<CredentialStore> store) { current() = std::move(store); }

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(key);
    if (co_await finish(job.get()) != QKeychain::NoError) co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QString value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_return co_await finish(job.get()) == QKeychain::NoError;
}

QCoro::Task<bool> KeychainCredentialStore::remove(QString key) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(key);
    const auto error = co_await finish(job.get());
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

QCoro::Task<std::optional<QString>> MemoryCredentialStore::read(QString key) {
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
    m_items.remove(key);
    co_return true;
}

} // namespace platform
