/*
 * Sends HTTP requests over Qt's network stack as coroutines and turns each result into a Response
 * or a thrown HttpFailure. The client's defaults are copied into a RequestOptions, which get and
 * post complete and pass to fetch. There the request interceptors run first, then send, then
 * either the response or the error interceptors. For one network reply, send uses a single timer
 * that moves through the connect, send and receive limits. The reply's signals, the timer and the
 * cancel token share one ReplyState, whose abort reason later decides the kind of failure.
 */
#include "platform/http_client.h"

#include "platform/clock.h"
#include "platform/json_parse.h"
#include "platform/test_hooks.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrlQuery>

namespace platform::http {

QString kindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case FailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case FailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case FailureKind::badCertificate: return QStringLiteral("badCertificate");
    case FailureKind::badResponse: return QStringLiteral("badResponse");
    case FailureKind::cancel: return QStringLiteral("cancel");
    case FailureKind::connectionError: return QStringLiteral("connectionError");
    case FailureKind::unknown: return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return QStringLiteral("unknown");
}

// ---- HeaderMap ----

void HeaderMap::set(const QString &name, const QString &value) {
    // Names match without regard to case, and a replaced entry keeps its place and its first
    // spelling: setting "accept" after "Accept" changes only the value.
    for (auto &item : m_items) {
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
            item.second = value;
            return;
        }
    }
    m_items.append({name, value});
}

void HeaderMap::remove(const QString &name) {
    m_items.removeIf([&](const auto &item) { return item.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QString> HeaderMap::value(const QString &name) const {
    for (const auto &item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) return item.second;
    return std::nullopt;
}

// ---- CancelToken ----

void CancelToken::cancel(const QString &reason) {
    // Only the first call counts; a later one neither changes the reason nor runs listeners again.
    if (m_cancelled) return;
    m_cancelled = true;
    m_reason = reason;
    // The list is moved out before the calls, so a listener that calls removeListener does not
    // alter the list being walked. One that calls onCancel is run at once, since the token already
    // counts as cancelled.
    auto listeners = std::move(m_listeners);
    m_listeners.clear();
    for (auto &[id, fn] : listeners)
        if (fn) fn();
}

int CancelToken::onCancel(std::function<void()> listener) {
    // On a token already cancelled the listener runs inside this call and is not stored, so there
    // is no id to remove later and 0 is returned.
    if (m_cancelled) {
        if (listener) listener();
        return 0;
    }
    const int id = m_nextId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void CancelToken::removeListener(int id) {
    std::erase_if(m_listeners, [id](const auto &l) { return l.first == id; });
}

// ---- RequestOptions ----

QUrl RequestOptions::url() const {
    QString address;
    const bool absolute = path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                          path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (absolute || baseUrl.isEmpty()) {
        address = path;
    } else if (baseUrl.endsWith(QLatin1Char('/')) && path.startsWith(QLatin1Char('/'))) {
        address = baseUrl + path.mid(1);
    } else {
        address = baseUrl + path;
    }
    QUrl url(address, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        // A query already in the path is kept and the pairs follow it: "/a?x=1" with the pair q,
        // "a b" ends in "x=1&q=a%20b". Encoding keys and values keeps a "&" or "=" inside a value
        // from splitting the pair.
        QString q = url.query(QUrl::FullyEncoded);
        for (const auto &[k, v] : query) {
            if (!q.isEmpty()) q += QLatin1Char('&');
            q += QString::fromLatin1(QUrl::toPercentEncoding(k)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(v));
        }
        url.setQuery(q, QUrl::StrictMode);
    }
    return url;
}

bool RequestOptions::extraBool(const std::string &key) const {
    // Only a JSON true counts; a missing key, the number 1 or the string "true" gives false.
    return extra.is_object() && extra.contains(key) && extra[key].is_boolean() && extra[key].get<bool>();
}

std::optional<QString> RequestOptions::extraString(const std::string &key) const {
    if (!extra.is_object() || !extra.contains(key) || !extra[key].is_string()) return std::nullopt;
    return QString::fromStdString(extra[key].get<std::string>());
}

// ---- HttpFailure and outcomes ----

HttpFailure::HttpFailure(FailureKind k, RequestOptions r, QString m, std::optional<Response> resp, UnderlyingError u)
    : kind(k), request(std::move(r)), response(std::move(resp)), underlying(u), message(std::move(m)) {
    // Built from the member `message`, because the parameter `m` has already been moved from.
    m_what = ("HttpFailure [" + kindName(kind) + "]: " + message).toStdString();
}

namespace {
// An outcome of `action` carrying `value` in `member`.
template <class Outcome, class Field, class Value>
Outcome makeOutcome(Action action, Field Outcome::*member, Value value) {
    // Only the action and the one member that goes with it are set; the others keep their
    // defaults. A reader must therefore look at `action` before it touches a member, as fetch
    // does.
    Outcome r;
    r.action = action;
    r.*member = std::move(value);
    return r;
}
} // namespace

RequestOutcome RequestOutcome::next(RequestOptions o) {
    return makeOutcome(Action::next, &RequestOutcome::options, std::move(o));
}
RequestOutcome RequestOutcome::resolve(Response resp) {
    return makeOutcome(Action::resolve, &RequestOutcome::response, std::move(resp));
}
RequestOutcome RequestOutcome::reject(HttpFailure f) {
    return makeOutcome(Action::reject, &RequestOutcome::failure, std::move(f));
}
ResponseOutcome ResponseOutcome::next(Response resp) {
    return makeOutcome(Action::next, &ResponseOutcome::response, std::move(resp));
}
ResponseOutcome ResponseOutcome::resolve(Response resp) {
    return makeOutcome(Action::resolve, &ResponseOutcome::response, std::move(resp));
}
ResponseOutcome ResponseOutcome::reject(HttpFailure f) {
    return makeOutcome(Action::reject, &ResponseOutcome::failure, std::move(f));
}
FailureOutcome FailureOutcome::next(HttpFailure f) {
    return makeOutcome(Action::next, &FailureOutcome::failure, std::move(f));
}
FailureOutcome FailureOutcome::resolve(Response resp) {
    return makeOutcome(Action::resolve, &FailureOutcome::response, std::move(resp));
}
FailureOutcome FailureOutcome::reject(HttpFailure f) {
    return makeOutcome(Action::reject, &FailureOutcome::failure, std::move(f));
}

std::optional<nlohmann::json> parseJson(const QByteArray &utf8) {
    // The view points into `utf8` without copying, so it is valid only while that array lives,
    // which covers this call.
    return platform::parseJson(std::string_view(utf8.constData(), size_t(utf8.size())));
}

std::optional<nlohmann::json> parseJson(const QString &text) { return parseJson(text.toUtf8()); }

// ---- HttpClient ----

namespace {

QSslConfiguration sslConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Tests trust their own throw-away certificate authority in addition.
    if (const auto extraFile = testOverride("QELM_EXTRA_CA_FILE")) {
        const auto extra = QSslCertificate::fromPath(*extraFile, QSsl::Pem);
        // setCaCertificates replaces the whole list, so the system's certificates are put in again
        // beside the extra ones. A file that yields no certificate leaves the default list in
        // force.
        if (!extra.isEmpty()) config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    return config;
}

bool isJsonMime(const QString &contentType) {
    // Parameters and case are dropped first, so "Application/JSON; charset=utf-8" is compared as
    // "application/json". The suffix test below also accepts types such as
    // "application/problem+json".
    const QString mime = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return mime == QLatin1String("application/json") || mime == QLatin1String("text/json") ||
           mime.endsWith(QLatin1String("+json"));
}

// Why send itself ended a reply. Qt reports an aborted reply as OperationCanceledError whatever
// the cause, so the cause has to be kept here.
enum class AbortReason { none, cancel, connectTimeout, sendTimeout, receiveTimeout, foreignRedirect, tooLarge };

int defaultPort(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80; }

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// The shared state of one reply, kept alive by its signal handlers.
struct ReplyState {
    // Settled by the reply's finished signal; send waits on it, and once it is settled a late
    // abort does nothing.
    Deferred<void> done;
    AbortReason abort = AbortReason::none;
    QList<QSslError> sslErrors;
    // This flag and `sent` only go from false to true and together give the phase: neither set is
    // connecting, `connected` alone is sending, both are receiving.
    bool connected = false;
    bool sent = false;
};

} // namespace

HttpClient::HttpClient(BaseOptions options) : m_options(std::move(options)) {
    m_nam = new QNetworkAccessManager();
    // No client of the application uses the proxy settings of the environment.
    m_nam->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The default for the manager; send sets a policy on each request, which takes precedence.
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() {
    // Deletion is left to the event loop, as the last reference to the client may go while a
    // signal from one of the manager's replies is still being handled.
    if (m_nam) m_nam->deleteLater();
}

std::shared_ptr<HttpClient> HttpClient::create(BaseOptions options) {
    // The client has to be owned by a shared_ptr: fetch and send call shared_from_this, which
    // throws std::bad_weak_ptr without such an owner.
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

// Copies the client's defaults, so changes made to one request do not reach the next. The query,
// body and cancel token are left for the caller to fill in.
RequestOptions HttpClient::compose(const QString &method, const QString &path) const {
    RequestOptions o;
    o.method = method.toUpper();
    o.baseUrl = m_options.baseUrl;
    o.path = path;
    o.headers = m_options.headers;
    o.connectTimeout = m_options.connectTimeout;
    o.sendTimeout = m_options.sendTimeout;
    o.receiveTimeout = m_options.receiveTimeout;
    o.redirects = m_options.redirects;
    o.maxBodyBytes = m_options.maxBodyBytes;
    o.responseType = m_options.responseType;
    o.contentType = m_options.contentType;
    // Always an object, so that get and post can add to it by key.
    o.extra = m_options.extra.is_object() ? m_options.extra : nlohmann::json::object();
    return o;
}

QCoro::Task<Response> HttpClient::get(QString path, QList<QPair<QString, QString>> query, nlohmann::json extra,
                                      CancelTokenPtr cancel) {
    RequestOptions o = compose(QStringLiteral("GET"), path);
    o.query = std::move(query);
    // Merged key by key: the call's own values win over the client's defaults, and defaults it
    // does not name stay.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) o.extra[it.key()] = it.value();
    o.cancelToken = std::move(cancel);
    Response response = co_await fetch(std::move(o));
    co_return response;
}

QCoro::Task<Response> HttpClient::post(QString path, nlohmann::json body, nlohmann::json extra, CancelTokenPtr cancel) {
    RequestOptions o = compose(QStringLiteral("POST"), path);
    // A null body counts as no body in send, which then posts an empty payload and sets no content
    // type of its own.
    o.body = std::move(body);
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) o.extra[it.key()] = it.value();
    o.cancelToken = std::move(cancel);
    Response response = co_await fetch(std::move(o));
    co_return response;
}

QCoro::Task<Response> HttpClient::fetch(RequestOptions options) {
    // Keeps the client alive while the coroutine is suspended, even if the caller drops its
    // reference.
    auto self = shared_from_this();
    // A copy of the list, so interceptors added or removed during a suspension do not change the
    // chain of a request under way.
    const auto interceptors = m_interceptors;

    for (const auto &i : interceptors) {
        if (!i.onRequest) continue;
        RequestOutcome outcome = co_await i.onRequest(options);
        // Resolving here skips the network, the remaining interceptors and the response handlers.
        // Rejecting likewise throws without passing through the error handlers.
        if (outcome.action == Action::resolve) co_return std::move(*outcome.response);
        if (outcome.action == Action::reject) throw std::move(*outcome.failure);
        options = std::move(outcome.options);
    }

    std::optional<Response> response;
    std::optional<HttpFailure> failure;
    try {
        response = co_await send(options);
    } catch (const HttpFailure &f) {
        // Kept for later because co_await is not allowed inside a catch block. Exceptions of other
        // types are not caught and bypass the error interceptors.
        failure = f;
    }

    if (response) {
        for (const auto &i : interceptors) {
            if (!i.onResponse) continue;
            ResponseOutcome outcome = co_await i.onResponse(std::move(*response));
            // A rejection by a response interceptor goes straight to the caller; the onError
            // handlers see only failures thrown by send.
            if (outcome.action == Action::reject) throw std::move(*outcome.failure);
            response = std::move(outcome.response);
            // Resolving accepts this response as final and skips the interceptors after it.
            if (outcome.action == Action::resolve) break;
        }
        co_return std::move(*response);
    }

    for (const auto &i : interceptors) {
        if (!i.onError) continue;
        FailureOutcome outcome = co_await i.onError(std::move(*failure));
        if (outcome.action == Action::resolve) co_return std::move(*outcome.response);
        if (outcome.action == Action::reject) throw std::move(*outcome.failure);
        // Each interceptor gets the failure the one before it passed on; what the last one passes
        // on is thrown.
        failure = std::move(outcome.failure);
    }
    throw std::move(*failure);
}

QCoro::Task<Response> HttpClient::send(RequestOptions options) {
    // Runs one request without interceptors: starts the reply, waits for it to finish or be
    // aborted, then returns a 2xx answer or throws. The client must outlive the wait, as it owns
    // the network manager.
    auto self = shared_from_this();
    if (options.cancelToken && options.cancelToken->isCancelled())
        throw HttpFailure(FailureKind::cancel, options, options.cancelToken->reason());

    const QUrl url = options.url();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw HttpFailure(FailureKind::unknown, options, QStringLiteral("invalid address: ") + url.toString(),
                          std::nullopt, UnderlyingError::other);

    QNetworkRequest request(url);
    // Only a TLS request needs the TLS configuration; building one loads the TLS stack,
    // which plain requests then never load.
    if (scheme == QLatin1String("https")) request.setSslConfiguration(sslConfiguration());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // With the user-verified policy Qt holds each redirect until redirectAllowed is emitted, which
    // the redirected handler below does for the same origin only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         int(options.redirects == RedirectPolicy::sameOrigin ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                                             : QNetworkRequest::NoLessSafeRedirectPolicy));
    for (const auto &[name, value] : options.headers.items()) request.setRawHeader(name.toUtf8(), value.toUtf8());

    QByteArray payload;
    const bool hasBody = !options.body.is_null();
    if (hasBody) {
        // A string body goes out as its raw bytes, so a form such as a=1 is not wrapped in JSON
        // quotes; any other value is serialized as JSON.
        payload = options.body.is_string() ? QByteArray::fromStdString(options.body.get<std::string>())
                                           : QByteArray::fromStdString(options.body.dump());
        // The option comes first, then a Content-Type among the headers, then JSON. It is set
        // after the raw headers, so the result replaces the one they set.
        QString type = options.contentType;
        if (type.isEmpty()) type = options.headers.value(QStringLiteral("Content-Type")).value_or(QString());
        if (type.isEmpty()) type = QStringLiteral("application/json");
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    }

    // Only a GET without a body takes the plain call; a GET with a body, and every other method,
    // needs sendCustomRequest. The comparison expects upper case, which compose provides.
    QNetworkReply *reply = hasBody || options.method != QLatin1String("GET")
                               ? m_nam->sendCustomRequest(request, options.method.toUtf8(), payload)
                               : m_nam->get(request);

    auto state = std::make_shared<ReplyState>();
    // Owned by the reply's handlers, so it goes with the reply.
    auto timer = std::make_shared<Timer>(std::function<void()>(), Timer::Kind::limit);

    auto abortFor = [reply, state](AbortReason why) {
        // The first reason wins: a timer that fires after a cancel, or a cancel after the end,
        // changes nothing.
        if (state->done.isSettled() || state->abort != AbortReason::none) return;
        // Set before the abort, because abort itself causes the finished signal, and the code
        // waiting on it reads the reason.
        state->abort = why;
        reply->abort();
    };
    auto startPhase = [timer](milliseconds limit) {
        // A limit of zero or less means none, and it also stops the limit of the phase before.
        if (limit.count() > 0) timer->start(limit);
        else timer->stop();
    };
    const milliseconds connectLimit = options.connectTimeout;
    const milliseconds sendLimit = options.sendTimeout;
    const milliseconds receiveLimit = options.receiveTimeout;

    // Each phase's limit starts once, when the phase begins; progress within a phase
    // does not restart it.
    auto markSent = [state, startPhase, receiveLimit] {
        // Being sent implies being connected, so both flags are set even when an answer is the
        // first sign of progress. The receive limit then covers the whole rest of the answer, body
        // included.
        if (state->sent) return;
        state->connected = true;
        state->sent = true;
        startPhase(receiveLimit);
    };
    auto markConnected = [state, startPhase, sendLimit, hasBody, markSent] {
        // Without a body there is no sending phase, and the receive limit starts as soon as the
        // connection is known to stand.
        if (state->connected) return;
        state->connected = true;
        if (hasBody) startPhase(sendLimit);
        else markSent();
    };

    timer->setCallback([state, abortFor] {
        // One timer serves all three phases, so the flags tell which limit has run out.
        if (!state->connected) abortFor(AbortReason::connectTimeout);
        else if (!state->sent) abortFor(AbortReason::sendTimeout);
        else abortFor(AbortReason::receiveTimeout);
    });
    // A plain HTTP request has no encryption signal, so there the connection is inferred from the
    // first uploaded bytes, from requestSent or from the answer itself.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, markConnected);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [markConnected](qint64 sent, qint64) {
        if (sent > 0) markConnected();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [markConnected, markSent] {
        markConnected();
        markSent();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, markSent);
    const qint64 maxBytes = options.maxBodyBytes;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [markSent, abortFor, maxBytes](qint64 received, qint64 total) {
                         markSent();
                         // `total` is the announced size, or -1 when unknown, so an answer that
                         // declares too much is stopped early. The limit itself is allowed: with
                         // 1000, an answer of 1000 bytes passes and 1001 is refused.
                         if (maxBytes > 0 && (received > maxBytes || total > maxBytes)) abortFor(AbortReason::tooLarge);
                     });
    if (options.redirects == RedirectPolicy::sameOrigin) {
        // The reply already names the target here; the origin is the request's own.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, url, abortFor](const QUrl &target) {
            if (sameOrigin(url, url.resolved(target))) emit reply->redirectAllowed();
            else abortFor(AbortReason::foreignRedirect);
        });
    }
    // The errors are only noted for the message and never ignored, so the handshake still fails.
    // They are appended, as the signal can come more than once.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [state](const QList<QSslError> &errors) { state->sslErrors += errors; });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, timer] {
        timer->stop();
        state->done.resolve();
    });

    int cancelId = 0;
    // The listener holds the reply's pointer, so it is removed below as soon as the wait ends.
    if (options.cancelToken) cancelId = options.cancelToken->onCancel([abortFor] { abortFor(AbortReason::cancel); });
    // The limits add up over the phases: with 5 s, 10 s and 20 s a request with a body may take up
    // to 35 s, one without a body 25 s.
    startPhase(connectLimit);

    co_await state->done;

    // A token may serve several requests, and finished ones should leave nothing behind in it.
    // After a cancel the list is already empty and this finds nothing.
    if (options.cancelToken) options.cancelToken->removeListener(cancelId);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An aborted reply is closed, and reading from a closed device only gives a warning.
    const QByteArray bytes = reply->isOpen() ? reply->readAll() : QByteArray();
    // Checks the bytes actually held, whatever the progress signals reported, and replaces any
    // other abort reason.
    if (options.maxBodyBytes > 0 && bytes.size() > options.maxBodyBytes) state->abort = AbortReason::tooLarge;
    Response response;
    response.request = options;
    // Status 0 means that no HTTP answer arrived, which sends the result to the transport failures
    // below.
    response.status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.set(QString::fromUtf8(name), QString::fromUtf8(value));
    reply->deleteLater();

    // Errors that stand for an HTTP status (4xx and 5xx) still carry a full answer.
    // (Qt reports 4xx and 5xx answers as content, protocol or server errors; transport
    // and proxy errors are numbered below 200.) An error beside a success status cut
    // the answer short (a broken or over-compressed body): that is a failure.
    const bool successStatus = response.status >= 200 && response.status < 300;
    // A 404 comes with ContentNotFoundError, which lies above the bound, and is treated as an
    // answer. A 200 whose connection broke has RemoteHostClosedError, below it, and goes on to the
    // switch.
    const bool statusError = error >= QNetworkReply::ContentAccessDenied && !successStatus;
    // The size has to be tested here as well, because an answer found too large after a complete
    // transfer has no network error.
    if (response.status > 0 && (error == QNetworkReply::NoError || statusError) && state->abort != AbortReason::tooLarge) {
        const QString text = QString::fromUtf8(bytes);
        response.text = text;
        // Plain responses keep the text whatever the type, so an empty answer is "" here but null
        // in the other mode.
        if (options.responseType == ResponseType::plain) {
            response.body = text.toStdString();
        } else if (bytes.isEmpty()) {
            response.body = nullptr;
        } else if (isJsonMime(response.headers.value(QStringLiteral("Content-Type")).value_or(QString()))) {
            auto parsed = parseJson(bytes);
            // An answer that claims to be JSON but does not parse is kept as a string instead of
            // failing the request.
            response.body = parsed ? *parsed : nlohmann::json(text.toStdString());
        } else {
            response.body = text.toStdString();
        }
        // Everything outside 2xx is a failure, a 304 included. The whole response travels with it,
        // so error interceptors and callers can still read the status and body.
        if (response.status >= 200 && response.status < 300) co_return response;
        const QString message = QStringLiteral("The request returned an invalid status code of %1.").arg(response.status);
        throw HttpFailure(FailureKind::badResponse, options, message, std::move(response));
    }

    // Comes before the switch, since the error may be a cancellation or none at all, and neither
    // would name the size.
    if (state->abort == AbortReason::tooLarge)
        throw HttpFailure(FailureKind::unknown, options, QStringLiteral("answer larger than %1 bytes").arg(options.maxBodyBytes),
                          std::nullopt, UnderlyingError::other);
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        // The recorded reason separates our own limits and refused redirects from a real cancel.
        // The default case covers the cancel and uses the token's reason if there is one.
        switch (state->abort) {
        case AbortReason::connectTimeout:
            throw HttpFailure(FailureKind::connectionTimeout, options,
                              QStringLiteral("The connection took longer than %1 ms").arg(connectLimit.count()));
        case AbortReason::sendTimeout:
            throw HttpFailure(FailureKind::sendTimeout, options,
                              QStringLiteral("Sending took longer than %1 ms").arg(sendLimit.count()));
        case AbortReason::receiveTimeout:
            throw HttpFailure(FailureKind::receiveTimeout, options,
                              QStringLiteral("Receiving took longer than %1 ms").arg(receiveLimit.count()));
        case AbortReason::foreignRedirect:
            throw HttpFailure(FailureKind::unknown, options, QString::fromLatin1(kRedirectRefusedMessage), std::nullopt,
                              UnderlyingError::httpProtocol);
        default:
            throw HttpFailure(FailureKind::cancel, options,
                              options.cancelToken && options.cancelToken->isCancelled() ? options.cancelToken->reason()
                                                                                        : QStringLiteral("cancelled"));
        }
    case QNetworkReply::SslHandshakeFailedError: {
        // Certificate errors seen during the handshake make this a bad certificate; a handshake
        // that failed without them is reported as unknown with the TLS mark.
        if (!state->sslErrors.isEmpty()) {
            QStringList parts;
            for (const auto &e : state->sslErrors) parts << e.errorString();
            throw HttpFailure(FailureKind::badCertificate, options,
                              QStringLiteral("certificate rejected: ") + parts.join(QStringLiteral("; ")), std::nullopt,
                              UnderlyingError::tls);
        }
        throw HttpFailure(FailureKind::unknown, options, errorText, std::nullopt, UnderlyingError::tls);
    }
    // A timeout reported by the network layer itself, not by the phase timer, whose aborts arrive
    // as cancellations above.
    case QNetworkReply::TimeoutError:
        throw HttpFailure(FailureKind::connectionTimeout, options, errorText);
    // Failures to reach or keep the connection, through a proxy or not, share one kind; the error
    // text tells them apart.
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        throw HttpFailure(FailureKind::connectionError, options, errorText, std::nullopt, UnderlyingError::socket);
    // Redirects that Qt itself refuses carry the same kind and mark as the foreign redirect above.
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        throw HttpFailure(FailureKind::unknown, options, errorText, std::nullopt, UnderlyingError::httpProtocol);
    default:
        // Also takes content and server errors that came without a usable status or beside a 2xx
        // one, so send never ends without a result.
        throw HttpFailure(FailureKind::unknown, options, errorText, std::nullopt, UnderlyingError::other);
    }
}

} // namespace platform::http
