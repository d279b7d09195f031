#include "single_instance.h"

#include "platform/app_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
const QByteArray kHidden = "hidden\n";

} // namespace

QString SingleInstance::defaultPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return runtime + QLatin1Char('/') + platform::AppPaths::bundleId() + QStringLiteral(".instance");
    return QDir::tempPath() + QLatin1Char('/') + platform::AppPaths::bundleId() + QStringLiteral(".instance-") +
           QString::number(::getuid());
}

SingleInstance::SingleInstance(QString path, QObject *parent) : QObject(parent), m_path(std::move(path)) {}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
}

bool SingleInstance::claim() {
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    // Only a lock whose process has ended is stale, however old it is.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // A lock that cannot even be created (no such folder, no rights) protects
        // nothing: run rather than refuse to start.
        return m_lock->error() != QLockFile::LockFailedError;
    }
    // A socket left by a process that died is in the way of listening.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) return true;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) serve(socket);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket *socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray request = socket->readLine(64);
        if (request == kShow) {
            const bool shown = m_show && m_show();
            socket->write(shown ? kShown : kHidden);
        }
        socket->disconnectFromServer();
    });
}

bool SingleInstance::askRunningToShow(const QString &path, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    QLocalSocket socket;
    // The running application may hold the lock and not listen yet.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) break;
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
    socket.write(kShow);
    if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0)))) return false;
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0))))
            return false;
        answer += socket.readAll();
    }
    return answer == kShown;
}
