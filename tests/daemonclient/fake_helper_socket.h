#pragma once
// A stand-in for the helper's socket: a local server at the path the client uses,
// recording each request line and answering as the test scripts it.

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include "platform/clock.h"


#include <functional>
#include <optional>

class FakeHelperSocket : public QObject {
public:
    // What to do with one request: a reply line (the newline is added), or nothing to
    // close the connection without a reply.
    using Responder = std::function<std::optional<QByteArray>(const QByteArray &request)>;

    explicit FakeHelperSocket(const QString &path) : m_path(path) {
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *c = m_server.nextPendingConnection()) serve(c);
        });
    }
    ~FakeHelperSocket() override { m_server.close(); }

    bool listen() { return m_server.listen(m_path); }
    void close() { m_server.close(); }

    Responder responder = [](const QByteArray &) { return QByteArray(R"({"ok":true})"); };
    int replyDelayMs = 0;
    bool neverReply = false;     // keep the connection open and silent
    bool neverRead = false;      // do not even read the request
    bool noNewline = false;      // send the reply without its newline, then close
    QList<QByteArray> requests;  // each request line, without its newline
    int connections = 0;

    void replyWith(const QByteArray &line) {
        responder = [line](const QByteArray &) { return std::optional<QByteArray>(line); };
    }

private:
    void serve(QLocalSocket *c) {
        ++connections;
        c->setParent(this);
        if (neverRead) return;
        auto onData = [this, c] {
            if (!c->canReadLine()) return;
            QByteArray line = c->readLine();
            line.chop(1);
            requests << line;
            if (neverReply) return;
            const auto reply = responder(line);
            // The delay is on the application's clock, which the test moves.
            platform::singleShot(std::chrono::milliseconds(replyDelayMs), c, [c, reply, newline = !noNewline] {
                if (reply) c->write(newline ? *reply + '\n' : *reply);
                c->flush();
                c->disconnectFromServer();
            });
        };
        connect(c, &QLocalSocket::readyRead, this, onData);
        onData();
    }

    QString m_path;
    QLocalServer m_server;
};
