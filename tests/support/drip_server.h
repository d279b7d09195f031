#pragma once
// A loopback HTTP server that answers every request with a 200 head at once and then
// sends its body a few bytes per tick: an answer that drips in, or, with large chunks, a
// big answer sent exactly as given (never compressed). Without a length the body ends
// when the connection closes.

#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <chrono>

class DripServer : public QObject {
public:
    DripServer(QByteArray body, std::chrono::milliseconds pace, bool withLength);
    // "http://127.0.0.1:<port>/x".
    QString url() const;
    // Bytes sent per tick (1 unless set).
    void setChunk(qsizetype bytes) { m_chunk = bytes; }
    // One more header line of the answer.
    void addHeader(const QByteArray &name, const QByteArray &value) { m_headers += name + ": " + value + "\r\n"; }

private:
    void answer(QTcpSocket *socket);

    QTcpServer m_server;
    QByteArray m_body;
    std::chrono::milliseconds m_pace;
    bool m_withLength;
    qsizetype m_chunk = 1;
    QByteArray m_headers;
};
