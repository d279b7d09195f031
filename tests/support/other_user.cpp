/*
 * Runs the fake core through setpriv under another user id and reads back what it recorded. The
 * constructor writes the config that names the record file, hands that file to the other user,
 * opens the paths and starts the process without waiting for it. started() has to come before
 * untouched(), which expects the start entry to be there already. Both poll the record through
 * recorded() and stop waiting early once the process ends.
 */
#include "support/other_user.h"

#include "support/test_env.h"

#include "platform/process_scan.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint kNobody = 65534;

// Read and enter for everyone on `path` and each folder above it up to `top`.
void openToEveryone(const QString &path, const QString &top) {
    const QString last = QFileInfo(top).absoluteFilePath();
    // A `path` that does not begin with `top` ends the loop before any mode is changed.
    for (QString p = QFileInfo(path).absoluteFilePath(); p.startsWith(last); p = QFileInfo(p).path()) {
        struct stat st{};
        const QByteArray name = QFile::encodeName(p);
        // Bits are added and none taken away: 0600 and 0700 both become 0755.
        if (::stat(name.constData(), &st) == 0) ::chmod(name.constData(), (st.st_mode & 07777) | 0555);
        if (p == last) break;
    }
}

} // namespace

OtherUserCore::OtherUserCore(const QString &core, const QString &folder, const QString &top)
    : m_core(core), m_record(folder + QStringLiteral("/other-user.jsonl")) {
    const QString config = folder + QStringLiteral("/other-user.json");
    QFile doc(config);
    if (doc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        doc.write(QByteArray::fromStdString(nlohmann::json{{"_fake", {{"record", m_record.toStdString()}}}}.dump()));
    doc.close();
    // The record file is nobody's, in a folder that stays root's.
    QFile record(m_record);
    // Created here because the other user gets no write right on the folder from openToEveryone().
    if (record.open(QIODevice::WriteOnly | QIODevice::Truncate)) record.close();
    (void)!::chown(QFile::encodeName(m_record).constData(), kNobody, kNobody);
    openToEveryone(config, top);
    openToEveryone(core, top);

    const QString id = QString::number(kNobody);
    m_process.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                     QStringLiteral("--"), core, QStringLiteral("run"), QStringLiteral("-c"), config});
}

OtherUserCore::~OtherUserCore() {
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool OtherUserCore::started() {
    if (!m_process.waitForStarted()) return false;
    // setpriv replaces itself by the core under the same process id; the core's start
    // record follows its set-up.
    waitUntil([this] { return !running() || recorded().contains(QStringLiteral("start")); });
    // Until setpriv has replaced itself, the process id still belongs to setpriv, so the program
    // and the user are both compared.
    return running() && platform::processProgram(pid()) == m_core && platform::processUserId(pid()) == kNobody;
}

bool OtherUserCore::untouched() {
    if (!running()) return false;
    ::kill(pid_t(pid()), SIGUSR1);
    waitUntil([this] { return !running() || recorded().contains(QStringLiteral("SIGUSR1")); });
    // The whole list must match: start, SIGTERM, SIGUSR1 gives false. A second call would record a
    // second SIGUSR1 and give false too.
    return running() && recorded() == QStringList({QStringLiteral("start"), QStringLiteral("SIGUSR1")});
}

// The start and the signals in the core's record, in order.
QStringList OtherUserCore::recorded() const {
    QStringList out;
    QFile f(m_record);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // With exceptions off, a half-written line or the empty piece after the last newline
        // parses to a non-object and is skipped.
        const auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!entry.is_object()) continue;
        if (entry.value("event", "") == "start") out << QStringLiteral("start");
        if (entry.value("event", "") == "signal") out << QString::fromStdString(entry.value("signal", ""));
    }
    return out;
}
