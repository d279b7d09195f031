/*
 * The first bytes a connection delivers bring out the head at once, and a timer that belongs to
 * the socket then sends the body until it is used up and closes the connection.
 */
#include "support/drip_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

DripServer::DripServer(QByteArray body, std::chrono::milliseconds pace, bool withLength)
    : m_body(std::move(body)), m_pace(pace), m_withLength(withLength) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        QTcpSocket *socket = m_server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
    });
}

QString DripServer::url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(m_server.serverPort()); }

void DripServer::answer(QTcpSocket *socket) {
    socket->readAll();
    // A request can arrive in several pieces, each firing readyRead; the mark keeps a later piece
    // from starting a second answer.
    if (socket->property("answered").toBool()) return;
    socket->setProperty("answered", true);
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (m_withLength) head += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    head += m_headers;
    socket->write(head + "\r\n");
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [this, socket, sent, timer] {
        // The close takes a tick of its own: three bytes at one per tick are written on ticks one
        // to three, and the fourth disconnects.
        if (*sent >= m_body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(m_body.mid(*sent, m_chunk));
        *sent += m_chunk;
    });
    timer->start(m_pace);
}
