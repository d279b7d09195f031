/*
 * Controls the running core through its HTTP interface and receives its traffic figures over a
 * WebSocket. Each request takes the address and secret from EngineState when it is made, then
 * passes through netFetch and a status check. The fetch and latency calls turn a failure into
 * nullopt, while switchNode and setClashMode let it reach the caller. For traffic,
 * subscribeTraffic closes the previous socket and ties a new one to a TrafficStream, whose endings
 * all meet in finish().
 */
#include "services/singbox/singbox_clash_api.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/json_parse.h"
#include "services/app_logger.h"
#include "services/singbox/engine_state.h"
#include "services/singbox/net_fetch.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_tags.h"

#include "platform/durations.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <QWebSocket>

#include <cmath>

namespace {

using json = nlohmann::json;

// The socket of the latest subscription. The QPointer becomes null by itself when the socket is
// deleted, so closeTraffic cannot reach a dead one.
QPointer<QWebSocket> &openTrafficSocket() {
    static QPointer<QWebSocket> socket;
    return socket;
}

// Parsing the address as already encoded keeps the escapes made by encodeComponent from being
// encoded twice. The secret is read for each request, so a new start's secret is used at once;
// without one, no header is sent.
QNetworkRequest requestFor(const QString &uri) {
    QNetworkRequest request{QUrl::fromEncoded(uri.toUtf8(), QUrl::TolerantMode)};
    const QString secret = EngineState::instance().core().secret;
    if (!secret.isEmpty())
        request.setRawHeader("Authorization", QByteArray("Bearer ") + secret.toUtf8());
    return request;
}

// An answer outside 2xx is a failure: a 404 to a switch is not a switch.
void requireSuccess(const NetFetchResult &result) {
    if (result.status < 200 || result.status > 299)
        throw std::runtime_error(QStringLiteral("HttpException: HTTP %1").arg(result.status).toStdString());
}

// The same time is set for the response and for the body. The limit for waiting to be sent does
// not depend on it.
NetFetchLimits limitsOf(std::chrono::milliseconds timeout) {
    NetFetchLimits limits;
    limits.response = timeout;
    limits.body = timeout;
    limits.sendWithin = platform::durations::clashApiQueueLimit();
    return limits;
}

// The arguments are taken by value because the coroutine may still need them after the caller's
// own have gone. Only the status of the answer matters; its body is dropped.
QCoro::Task<void> sendJson(QString method, QString uri, json body) {
    QNetworkRequest request = requestFor(uri);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    const QByteArray payload = QByteArray::fromStdString(body.dump());
    const NetFetchResult result = co_await netFetch(&SingboxClashApi::client(), method, request, payload,
                                                    limitsOf(platform::durations::clashApiTimeout()), false);
    requireSuccess(result);
}

// Gives nullopt for broken JSON and for valid JSON of another kind, such as "[1]" or "null", so
// callers can look up keys without testing the type again.
std::optional<json> asObject(const QString &text) {
    std::optional<json> v = platform::parseJson(text.toStdString());
    if (v && v->is_object()) return v;
    return std::nullopt;
}

} // namespace

// Built on the first call and owned by the application object, which must therefore exist by then.
QNetworkAccessManager &SingboxClashApi::client() {
    static QNetworkAccessManager *nam = [] {
        auto *m = new QNetworkAccessManager(qApp);
        m->setProxy(QNetworkProxy::NoProxy);
        return m;
    }();
    return *nam;
}

QString SingboxClashApi::baseUrl() { return QStringLiteral("http://") + EngineState::instance().core().controlAddress; }

// Leaves ! * ' ( ) as they are, besides the characters that are never encoded. "HK/1 (a)" becomes
// "HK%2F1%20(a)": a slash inside a tag must not split the path.
QString SingboxClashApi::encodeComponent(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray("!*'()")));
}

// Logs a failure and throws it on, so callers that answer nullopt add a line of their own at debug
// level.
QCoro::Task<QString> SingboxClashApi::_httpGet(QString uri, std::chrono::milliseconds timeout) {
    NetFetchLimits limits = limitsOf(timeout);
    // Caps the answer at 16 MiB, 16,777,216 bytes.
    limits.maxBytes = 16 * 1024 * 1024;
    try {
        const NetFetchResult result = co_await netFetch(&client(), QStringLiteral("GET"), requestFor(uri), QByteArray(), limits);
        requireSuccess(result);
        // Malformed UTF-8 is an error.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() converts only when its result is assigned to the string, so hasError() has to
        // be asked after this line.
        QString text = decoder.decode(result.body);
        if (decoder.hasError()) throw std::runtime_error("FormatException: answer is not valid UTF-8");
        co_return text;
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("[ClashAPI] GET %1 FAILED: %2").arg(uri, platform::describeException(e)));
        throw;
    }
}

QCoro::Task<void> SingboxClashApi::_httpPut(QString uri, json body) {
    co_await sendJson(QStringLiteral("PUT"), uri, body);
}

QCoro::Task<void> SingboxClashApi::_httpPatch(QString uri, json body) {
    co_await sendJson(QStringLiteral("PATCH"), uri, body);
}

// The path names the selector group and the body names the node, so the tag needs no
// percent-encoding here. A refused switch is logged and thrown.
QCoro::Task<void> SingboxClashApi::switchNode(QString tag) {
    appLogger().debug(QStringLiteral("[SingboxClashApi] switchNode: \"%1\", clashApi=%2")
                          .arg(logformat::oneLine(tag), EngineState::instance().core().controlAddress));
    const QString uri = baseUrl() + QStringLiteral("/proxies/") + encodeComponent(singbox_tags::kSelector);
    json body = {{"name", tag.toStdString()}};
    try {
        co_await _httpPut(uri, body);
    } catch (const std::exception &e) {
        appLogger().error(QStringLiteral("[ClashAPI] PUT %1 FAILED: %2").arg(uri, platform::describeException(e)));
        throw;
    }
    appLogger().debug(QStringLiteral("[SingboxClashApi] switchNode completed"));
}

// The test address is a query value and is encoded in full, "://" becoming "%3A%2F%2F"; otherwise
// its own characters could be read as part of the outer address.
QCoro::Task<std::optional<int>> SingboxClashApi::measureNodeLatencyViaClashApi(QString tag,
                                                                                 std::chrono::milliseconds timeout) {
    const QString uri = baseUrl() + QStringLiteral("/proxies/") + encodeComponent(tag) +
                        QStringLiteral("/delay?timeout=") + QString::number(timeout.count()) + QStringLiteral("&url=") +
                        QString::fromLatin1(QUrl::toPercentEncoding(SingboxConfigBuilder::delayTestUrl()));
    try {
        // The core gets `timeout` for its test and this call waits longer by the extra. With 5000
        // ms the query says timeout=5000, and the core has time left to report its result.
        const QString text = co_await _httpGet(uri, timeout + platform::durations::clashApiLatencyExtra());
        const auto answer = asObject(text);
        // An integer is required: "120" as text or 120.5 gives nullopt.
        if (!answer || !answer->contains("delay") || !(*answer)["delay"].is_number_integer()) co_return std::nullopt;
        co_return (*answer)["delay"].get<int>();
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("measureNodeLatencyViaClashApi(%1) failed: %2").arg(logformat::oneLine(tag), platform::describeException(e)));
        co_return std::nullopt;
    }
}

// Starts no new test but reads the last entry of the node's history. Delays of 0 and then 95 give
// 95; 80 and then 0 give nullopt, without going back to the 80.
QCoro::Task<std::optional<int>> SingboxClashApi::fetchNodeCachedLatency(QString tag) {
    const QString uri = baseUrl() + QStringLiteral("/proxies/") + encodeComponent(tag);
    try {
        const QString text = co_await _httpGet(uri, platform::durations::clashApiTimeout());
        const auto answer = asObject(text);
        if (!answer || !answer->contains("history") || !(*answer)["history"].is_array()) co_return std::nullopt;
        const json &history = (*answer)["history"];
        // The test for an empty list must come first, as back() on an empty array is undefined.
        if (history.empty() || !history.back().is_object()) co_return std::nullopt;
        const json &last = history.back();
        if (!last.contains("delay") || !last["delay"].is_number_integer()) co_return std::nullopt;
        const int delay = last["delay"].get<int>();
        if (delay <= 0) co_return std::nullopt;
        co_return delay;
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("fetchNodeCachedLatency(%1) failed: %2").arg(logformat::oneLine(tag), platform::describeException(e)));
        co_return std::nullopt;
    }
}

// A transport failure, a status outside 2xx and an answer that is no object all look the same to
// the caller: nullopt.
QCoro::Task<std::optional<json>> SingboxClashApi::fetchGroupInfo(QString name) {
    const QString uri = baseUrl() + QStringLiteral("/group/") + encodeComponent(name);
    try {
        const QString text = co_await _httpGet(uri, platform::durations::clashApiTimeout());
        co_return asObject(text);
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("fetchGroupInfo(%1) failed: %2").arg(logformat::oneLine(name), platform::describeException(e)));
        co_return std::nullopt;
    }
}

// Needs no try of its own, since fetchGroupInfo has already turned request failures into nullopt.
// A name of blanks only counts as none.
QCoro::Task<std::optional<QString>> SingboxClashApi::fetchGroupNow(QString name) {
    const auto info = co_await fetchGroupInfo(name);
    if (!info || !info->contains("now") || !(*info)["now"].is_string()) co_return std::nullopt;
    const QString now = QString::fromStdString((*info)["now"].get<std::string>()).trimmed();
    if (now.isEmpty()) co_return std::nullopt;
    co_return now;
}

// The mode "global" is the one the built routing rules test for, ahead of their rule sets.
QCoro::Task<void> SingboxClashApi::setClashMode(QString mode) {
    json body = {{"mode", mode.toStdString()}};
    co_await _httpPatch(baseUrl() + QStringLiteral("/configs"), body);
}

QCoro::Task<std::optional<json>> SingboxClashApi::fetchClashConfig() {
    try {
        const QString text = co_await _httpGet(baseUrl() + QStringLiteral("/configs"), platform::durations::clashApiTimeout());
        co_return asObject(text);
    } catch (const std::exception &e) {
        appLogger().debug(QStringLiteral("fetchClashConfig failed: %1").arg(platform::describeException(e)));
        co_return std::nullopt;
    }
}

// ---- traffic stream -------------------------------------------------------

void TrafficStream::finish() {
    // An error, a disconnect, the time limit and cancel() can follow one another for the same
    // socket. Only the first gets past this line, so onDone runs at most once.
    if (m_finished) return;
    m_finished = true;
    if (m_connectLimit) m_connectLimit->stop();
    if (m_socket) {
        // The shared pointer may already belong to a newer subscription, which must not be
        // cleared.
        if (openTrafficSocket() == m_socket) openTrafficSocket().clear();
        // Cut off first, so that no later signal of the socket reaches this stream. Deletion is
        // deferred because finish() can run inside one of the socket's own signals.
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (!m_cancelled && onDone) {
        // The copy keeps the callback alive while it runs, even if it assigns a new onDone.
        auto done = onDone;
        done();
    }
}

void TrafficStream::cancel() {
    // Set before finish(), which reads it to decide whether onDone is called.
    m_cancelled = true;
    finish();
}

void SingboxClashApi::closeTraffic() {
    // The shared pointer is emptied before close(), whose signals may lead straight into finish().
    // Unlike cancel(), this ending does call onDone, once the socket reports the disconnect.
    QPointer<QWebSocket> socket = openTrafficSocket();
    openTrafficSocket().clear();
    if (socket) socket->close();
}

std::shared_ptr<TrafficStream> SingboxClashApi::subscribeTraffic() {
    closeTraffic();
    // The last owner may let go inside one of the stream's callbacks, so the object is deleted
    // later, from the event loop.
    auto stream = std::shared_ptr<TrafficStream>(new TrafficStream, [](TrafficStream *s) { s->deleteLater(); });
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    socket->setProxy(QNetworkProxy::NoProxy);
    stream->m_socket = socket;
    openTrafficSocket() = socket;
    // The handlers hold a plain pointer: a shared one inside the stream's own timer would keep the
    // stream alive by itself.
    TrafficStream *raw = stream.get();

    // The connection's time limit, which ends with the stream (a failed or closed
    // connection is no longer waited for).
    raw->m_connectLimit = std::make_unique<platform::Timer>([raw, socket] {
        appLogger().debug(QStringLiteral("[ClashAPI] traffic ws error: TimeoutException: no connection within 3 s"));
        // Drops the connection without a closing handshake, which a peer that never answered could
        // not complete. If this already triggers finish(), the call below does nothing.
        socket->abort();
        raw->finish();
    }, platform::Timer::Kind::limit);
    // With the stream as context object, these connections end when it is destroyed.
    QObject::connect(socket, &QWebSocket::connected, raw, [raw] { raw->m_connectLimit->stop(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, raw, [raw](const QString &message) {
        if (raw->m_finished) return;
        const std::optional<json> parsed = platform::parseJson(message.toStdString());
        // A message that is not an object is skipped, and the stream goes on.
        if (!parsed || !parsed->is_object()) return;
        const json &v = *parsed;
        // A missing key counts as 0, a fraction is cut off and another type rejects the message:
        // {"up": 12.9} gives up 12 and down 0, while {"up": "5"} is dropped. The key is tested
        // first because [] on a const object requires it to exist.
        auto number = [&v](const char *key, qint64 &out) {
            if (!v.contains(key)) {
                out = 0;
                return true;
            }
            const json &n = v[key];
            if (n.is_number_integer()) out = n.get<qint64>();
            else if (n.is_number_float()) out = static_cast<qint64>(std::trunc(n.get<double>()));
            else return false;
            return true;
        };
        qint64 up = 0, down = 0;
        if (!number("up", up) || !number("down", down)) return;
        // The callback takes down first, the reverse of the order read above.
        if (raw->onPair) raw->onPair(down, up);
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), raw, [raw, socket](QAbstractSocket::SocketError) {
        appLogger().debug(QStringLiteral("[ClashAPI] traffic ws error: ") + socket->errorString());
        raw->finish();
    });
    QObject::connect(socket, &QWebSocket::disconnected, raw, [raw] { raw->finish(); });

    QNetworkRequest request = requestFor(QStringLiteral("ws://") + EngineState::instance().core().controlAddress + QStringLiteral("/traffic"));
    // Started before open(), so the limit covers the whole connection attempt; the connected
    // signal stops it.
    raw->m_connectLimit->start(platform::durations::clashApiTimeout());
    socket->open(request);
    return stream;
}
