#pragma once
// The platform's secure credential store: read, write and delete one secret text by
// key. The process-wide store is the desktop's secret service (the keychain on macOS);
// where no secret service exists at all, a file readable only by the user, obscured
// by the application's local format (whose key any copy of the program can derive: the
// file's mode is what protects it). Tests install the in-memory store, or the system
// store over a scripted backend.

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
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

// How one call to a secret backend ended.
enum class SecretStatus {
    ok,
    notFound,   // nothing stored under the key
    noService,  // no secret service on this machine at all
    locked,     // the service refused: a locked keyring, a denied prompt
    failed,     // anything else
};

struct SecretResult {
    SecretStatus status = SecretStatus::failed;
    QString value;   // the secret, for a read that found one
    QString detail;  // the service's own words, for the log (never a secret)
};

// One place where secrets can be kept.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual QCoro::Task<SecretResult> read(QString key) = 0;
    virtual QCoro::Task<SecretResult> write(QString key, QString value) = 0;
    // A key with nothing under it counts as removed (ok or notFound).
    virtual QCoro::Task<SecretResult> remove(QString key) = 0;
};

// The desktop's secret service (or macOS keychain) through QtKeychain, under the
// application's service name. On Linux a session without a secret service (neither
// org.freedesktop.secrets nor KWallet, running or startable) is reported as noService.
class KeychainBackend : public SecretBackend {
public:
    // `busConnection` names the D-Bus connection that is asked for a secret service
    // (tests); empty: the session bus.
    explicit KeychainBackend(QString service, QString busConnection = {});
    QCoro::Task<SecretResult> read(QString key) override;
    QCoro::Task<SecretResult> write(QString key, QString value) override;
    QCoro::Task<SecretResult> remove(QString key) override;

private:
    QCoro::Task<bool> serviceExists();
    QString m_service;
    QString m_busConnection;
    std::optional<bool> m_serviceExists;
};

// What the fallback file needs from the application: its local encryption format, and
// where warnings go.
struct CredentialFileSupport {
    std::function<QString(const QString &plain)> encrypt;
    // Throws when the text cannot be decrypted.
    std::function<QString(const QString &encrypted)> decrypt;
    std::function<void(const QString &)> warn;
};

// Secrets as one JSON object in the local format (obscured) in a file of mode 0600.
class CredentialFile {
public:
    CredentialFile(QString path, CredentialFileSupport support);
    SecretResult read(const QString &key) const;
    SecretResult write(const QString &key, const QString &value);
    SecretResult remove(const QString &key);
    const QString &path() const { return m_path; }

private:
    // The stored object; nullopt (with `error` set) when the file cannot be read.
    std::optional<QHash<QString, QString>> load(QString *error) const;
    SecretResult save(const QHash<QString, QString> &items);
    QString m_path;
    CredentialFileSupport m_support;
};

// The store of a running application: the secret backend, each read limited in time (a
// keyring that prompts or never answers counts as unreadable); where the backend says
// there is no secret service, the obscured file, announced once in the log.
class SystemCredentialStore : public CredentialStore {
public:
    SystemCredentialStore(std::shared_ptr<SecretBackend> backend, QString filePath, CredentialFileSupport support);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString value) override;
    QCoro::Task<bool> remove(QString key) override;

    // Where the fallback file is: the application-support directory.
    static QString defaultFilePath();
    // Set once by the application before the store is first used.
    static void setFileSupport(CredentialFileSupport support);
    static const CredentialFileSupport &fileSupport();

private:
    void noteFallback();
    void warn(const QString &text) const;
    std::shared_ptr<SecretBackend> m_backend;
    CredentialFile m_file;
    CredentialFileSupport m_support;
    bool m_fallbackAnnounced = false;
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
