#pragma once
// One HTTP exchange over a QNetworkAccessManager with the engine's time limits: the
// answer's head must arrive within `response` after the request is made (or, with
// `sendWithin`, after it has actually been sent), the body within `body` after the
// head; a body larger than `maxBytes` is abandoned.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

struct NetFetchLimits {
    std::chrono::milliseconds response{3000};
    std::chrono::milliseconds body{3000};
    qint64 maxBytes = -1;  // -1: no cap
    // Set: `response` counts from when the request has been written to its connection
    // (a manager queues requests beyond its connections per host), and the request must
    // get that far within this time.
    std::optional<std::chrono::milliseconds> sendWithin;
};

struct NetFetchResult {
    int status = 0;
    QByteArray body;
};

// A failed exchange: no connection, a time limit passed, a body over the cap.
class NetFetchError : public std::runtime_error {
public:
    enum class Reason { transport, sendTimeout, headTimeout, bodyTimeout, tooLarge };

    NetFetchError(const QString &message, Reason reason, int networkError = 0)
        : std::runtime_error(message.toStdString()), m_reason(reason), m_networkError(networkError) {}
    bool timedOut() const { return m_reason != Reason::transport && m_reason != Reason::tooLarge; }
    Reason reason() const { return m_reason; }
    // The QNetworkReply::NetworkError of a transport failure.
    int networkError() const { return m_networkError; }

private:
    Reason m_reason;
    int m_networkError;
};

// Sends `method` with `payload` (empty: no body). The body is read unless `readBody`
// is false, in which case the exchange ends as soon as the head has arrived.
QCoro::Task<NetFetchResult> netFetch(QNetworkAccessManager *nam, QString method, QNetworkRequest request,
                                     QByteArray payload, NetFetchLimits limits, bool readBody = true);
