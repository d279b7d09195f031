// The secret service (or macOS keychain) behind the credential store, through QtKeychain.

#include "platform/credential_store.h"

#include "platform/async.h"

#include <qt6keychain/keychain.h>

#ifndef Q_OS_MACOS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <qcoro/qcorodbuspendingcall.h>
#endif

#include <memory>

namespace platform {

namespace {

// Runs a keychain job to its end. The connection is made before the job starts, so an
// answer given at once is not missed.
QCoro::Task<void> finish(QKeychain::Job *job) {
    // The callers own the job through a unique_ptr and read its error and text after the wait. If
    // the job deleted itself, they would use freed memory and delete it twice.
    job->setAutoDelete(false);
    Deferred<void> done;
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job *) mutable { done.resolve(); });
    job->start();
    co_await done;
}

// Sorts the library's errors by what the caller does next. noService lets SystemCredentialStore
// turn to its file, while locked and failed do not, so an error moved between these groups changes
// where secrets are kept.
SecretResult resultOf(const QKeychain::Job &job) {
    SecretResult r;
    r.detail = job.errorString();
    switch (job.error()) {
    case QKeychain::NoError: r.status = SecretStatus::ok; break;
    case QKeychain::EntryNotFound: r.status = SecretStatus::notFound; break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: r.status = SecretStatus::locked; break;
    case QKeychain::NoBackendAvailable: r.status = SecretStatus::noService; break;
    default: r.status = SecretStatus::failed; break;
    }
    return r;
}

// The answer given when the check finds no service, before any keychain job is created.
SecretResult noService() {
    SecretResult r;
    r.status = SecretStatus::noService;
    r.detail = QStringLiteral("no secret service in this session");
    return r;
}

#ifndef Q_OS_MACOS
// The names under which a secret service answers (the freedesktop one, KWallet).
bool namesASecretService(const QStringList &names) {
    // Names are compared whole, and one match in the list is enough.
    static const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                      QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    for (const QString &name : names)
        if (services.contains(name)) return true;
    return false;
}

// Builds a call to the bus daemon itself, which knows the names on the bus, so no secret service
// is contacted or started by asking.
QDBusMessage busCall(const char *method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
}

// An error reply or one without arguments gives an empty list, which the caller reads as no
// service found.
QStringList namesIn(const QDBusMessage &reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().toStringList();
}
#endif

} // namespace

KeychainBackend::KeychainBackend(QString service, QString busConnection)
    : m_service(std::move(service)), m_busConnection(std::move(busConnection)) {}

QCoro::Task<bool> KeychainBackend::serviceExists() {
#ifdef Q_OS_MACOS
    // The keychain is part of macOS, so there is nothing to look for.
    co_return true;
#else
    // Once seen, a service stays; its absence is looked at again, since one can be
    // started later in the session.
    if (m_serviceExists.value_or(false)) co_return true;
    QDBusConnection bus = m_busConnection.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_busConnection);
    // Without a bus the answer is no, and it is not stored, so the next call tries the connection
    // again.
    if (!bus.isConnected()) co_return false;
    // Both calls are sent before either is awaited, so the two answers are waited for together
    // rather than one after the other.
    const QDBusPendingCall running = bus.asyncCall(busCall("ListNames"));
    const QDBusPendingCall startable = bus.asyncCall(busCall("ListActivatableNames"));
    const QDBusMessage runningReply = co_await running;
    const QDBusMessage startableReply = co_await startable;
    // A startable service counts as well, since D-Bus can launch it on first use. With
    // org.freedesktop.secrets only in the second list, the result is still true.
    const bool exists = namesASecretService(namesIn(runningReply)) || namesASecretService(namesIn(startableReply));
    m_serviceExists = exists;
    co_return exists;
#endif
}

QCoro::Task<SecretResult> KeychainBackend::read(QString key) {
    if (!co_await serviceExists()) co_return noService();
    // The job lives in the coroutine's frame and so outlasts the wait in finish(); resultOf() and
    // textData() then read from it.
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(key);
    co_await finish(job.get());
    SecretResult r = resultOf(*job);
    // The text is taken only after success; otherwise value stays empty and status tells why.
    if (r.status == SecretStatus::ok) r.value = job->textData();
    co_return r;
}

QCoro::Task<SecretResult> KeychainBackend::write(QString key, QString value) {
    if (!co_await serviceExists()) co_return noService();
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(key);
    job->setTextData(value);
    co_await finish(job.get());
    co_return resultOf(*job);
}

QCoro::Task<SecretResult> KeychainBackend::remove(QString key) {
    if (!co_await serviceExists()) co_return noService();
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(key);
    // A key with nothing under it comes back as notFound, which SystemCredentialStore::remove()
    // counts as removed.
    co_await finish(job.get());
    co_return resultOf(*job);
}

} // namespace platform
