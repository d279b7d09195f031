#pragma once
// The platform's secure credential store: read, write and delete one secret text by
// key. The process-wide store is the system keychain; tests install the in-memory one.

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored secret, or nullopt when there is none or the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // true when the secret is stored.
    virtual QCoro::Task<bool> write(QString key, QString value) = 0;
    // true when no secret remains under the key.
    virtual QCoro::Task<bool> remove(QString key) = 0;

    static CredentialStore &instance();
    static void setInstance(std::shared_ptr<CredentialStore> store);
};

// The user's keychain through QtKeychain, under the application's service name.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

private:
    QString m_service;
};

// Secrets in memory only: for tests and for runs without a keyring.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    const QHash<QString, QString> &items() const { return m_items; }
    // Makes every call fail, as a locked keychain would.
    void setFailing(bool failing) { m_failing = failing; }

private:
    QHash<QString, QString> m_items;
    bool m_failing = false;
};

} // namespace platform
