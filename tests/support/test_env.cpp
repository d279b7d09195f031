/*
 * Points the program's process-wide stores at one test's temporary folder and puts the defaults
 * back afterwards, and supplies the helpers tests use for waiting, timing and environment
 * variables. The redirections are global, so two TestEnv objects alive at once would overwrite
 * each other's.
 */
#include "support/test_env.h"

#include "platform/app_paths.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "services/payment_return.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <ctime>

TestEnv::TestEnv() : m_credentials(std::make_shared<platform::MemoryCredentialStore>()) {
    platform::Preferences::useFileForTesting(m_dir.path() + QStringLiteral("/preferences.ini"));
    platform::AppPaths::setSupportDirectoryForTesting(m_dir.path() + QStringLiteral("/support"));
    platform::CredentialStore::setInstance(m_credentials);
    platform::MethodChannel::resetAllForTesting();
}

// The body runs before the members are destroyed, so the global paths are reset while the
// temporary folder still exists.
TestEnv::~TestEnv() {
    PaymentReturn::instance().resetForTesting();
    platform::MethodChannel::resetAllForTesting();
    platform::CredentialStore::setInstance(nullptr);
    platform::AppPaths::setSupportDirectoryForTesting({});
    platform::Preferences::useFileForTesting({});
}

QString TestEnv::supportDir() const { return platform::AppPaths::supportDirectory(); }

// The folder comes first in the result, so a fake tool hides a real one of the same name found in
// `rest`.
QByteArray pathWithFakeTools(const QString &folder, const QStringList &tools, const QByteArray &rest) {
    QDir().mkpath(folder);
    for (const QString &tool : tools) QFile::link(QStringLiteral(QELM_FAKE_TOOLS_DIR "/") + tool, folder + "/" + tool);
    return QFile::encodeName(folder) + ":" + rest;
}

std::chrono::milliseconds timingSlack(std::chrono::milliseconds room) {
#ifdef QELM_SANITIZER_SLOWDOWN
    return room * QELM_SANITIZER_SLOWDOWN;
#else
    return room;
#endif
}

std::chrono::nanoseconds ThreadCpuTimer::now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void waitUntil(const std::function<bool()> &done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

void ScopedEnv::set(const char *name, std::optional<QByteArray> value) {
    const QByteArray key(name);
    bool seen = false;
    for (const auto &entry : m_saved) seen = seen || entry.first == key;
    // Only the first change of a name is saved: if a variable is unset, then set to 1 and to 2,
    // the one entry holds nullopt and the destructor removes the variable.
    if (!seen)
        m_saved.emplace_back(key, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    if (value) qputenv(name, *value);
    else qunsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) qputenv(it->first.constData(), *it->second);
        else qunsetenv(it->first.constData());
    }
}
