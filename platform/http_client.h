#pragma once
// The HTTP client of the application over QNetworkAccessManager.
//
// A client carries base options (base address, headers, connect/send/receive limits,
// answer type) and a list of interceptors. A request passes the request handlers in
// order, is sent, and its answer or failure passes the answer or failure handlers in
// the same order; each handler goes on, resolves the call with an answer or rejects it
// with a failure. Answers with a status outside 200..299 become failures of kind
// badResponse. Requests carry free "extra" values and an optional cancel token.
//
// Time limits run one after the other and are never restarted: connecting, then
// sending, then receiving the whole answer, so an answer that drips in slowly ends when
// the receive limit has passed since the request was sent. An answer body larger than
// the request's cap is abandoned. Redirects are followed only within the request's
// origin (scheme, host and port) unless a request allows more; a redirect elsewhere is
// a failure whose text does not carry the refused address.
//
// Every client verifies TLS certificates and never uses a proxy. Builds other than
// Release also trust the PEM certificates of the file named by QELM_EXTRA_CA_FILE
// (tests with a throw-away certificate).

#include "platform/async.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;

namespace platform::http {

using std::chrono::milliseconds;

enum class ResponseType {
    json,  // a JSON answer (by its content type) arrives decoded; anything else as text
    plain, // the body arrives as text
};

// In this order: the kinds of failure the callers tell apart.
enum class FailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};
// "connectionTimeout", "sendTimeout", ... (lower camel case).
QString kindName(FailureKind kind);

// What lies under a failure of kind unknown.
enum class UnderlyingError { none, socket, tls, httpProtocol, other };

// Which redirects a request follows.
enum class RedirectPolicy {
    // Only to the same scheme, host and port: the request's headers (the sign-in token)
    // and its body never reach another server.
    sameOrigin,
    // Anywhere but from https to http; for requests that carry no secret.
    noLessSafe,
};

// The cap of an answer body unless the client or the request names another.
inline constexpr qint64 kDefaultMaxBodyBytes = 16 * 1024 * 1024;
// The failure message (kind unknown, an HTTP protocol error) of a redirect to another
// origin.
inline constexpr char kRedirectRefusedMessage[] = "redirect to another origin refused";

// Header names compared without regard to case; order kept.
class HeaderMap {
public:
    void set(const QString &name, const QString &value);
    void remove(const QString &name);
    std::optional<QString> value(const QString &name) const;
    bool contains(const QString &name) const { return value(name).has_value(); }
    const QList<QPair<QString, QString>> &items() const { return m_items; }

private:
    QList<QPair<QString, QString>> m_items;
};

// Cancels every request that carries it, at once. Copies of the pointer share it.
class CancelToken {
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }
    void cancel(const QString &reason = QStringLiteral("cancelled"));
    bool isCancelled() const { return m_cancelled; }
    QString reason() const { return m_reason; }
    // The listener runs once, synchronously, when the token is cancelled; at once when
    // it already is. The id removes it.
    int onCancel(std::function<void()> listener);
    void removeListener(int id);

private:
    bool m_cancelled = false;
    QString m_reason;
    int m_nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> m_listeners;
};
using CancelTokenPtr = std::shared_ptr<CancelToken>;

struct RequestOptions {
    QString method = QStringLiteral("GET");
    QString baseUrl;
    // Relative to baseUrl, or a full address.
    QString path;
    QList<QPair<QString, QString>> query;
    HeaderMap headers;
    // null: no body; a string: sent as it is; anything else: JSON-encoded.
    nlohmann::json body;
    // Empty: "application/json" when there is a body.
    QString contentType;
    ResponseType responseType = ResponseType::json;
    // Zero: no limit.
    milliseconds connectTimeout{0};
    milliseconds sendTimeout{0};
    milliseconds receiveTimeout{0};
    RedirectPolicy redirects = RedirectPolicy::sameOrigin;
    // Bytes; zero or less: no cap.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    // Free per-request values read by interceptors.
    nlohmann::json extra = nlohmann::json::object();
    CancelTokenPtr cancelToken;

    // baseUrl + path (or path alone when it is a full address) with the query.
    QUrl url() const;
    bool extraBool(const std::string &key) const;
    std::optional<QString> extraString(const std::string &key) const;
};

struct Response {
    int status = 0;
    HeaderMap headers;
    // Decoded per the request's answer type (null for an empty JSON answer).
    nlohmann::json body;
    RequestOptions request;
    // The body as text (after decryption, where an interceptor decrypts it); keeps the
    // member order that the decoded map loses.
    QString text;
};

class HttpFailure : public std::exception {
public:
    HttpFailure(FailureKind kind, RequestOptions request, QString message,
                std::optional<Response> response = std::nullopt, UnderlyingError underlying = UnderlyingError::none);

    FailureKind kind;
    RequestOptions request;
    std::optional<Response> response;
    UnderlyingError underlying;
    QString message;

    std::optional<int> status() const {
        if (response && response->status > 0) return response->status;
        return std::nullopt;
    }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_what;
};

// What an interceptor's handler decided.
enum class Action { next, resolve, reject };

struct RequestOutcome {
    Action action = Action::next;
    RequestOptions options;
    std::optional<Response> response;
    std::optional<HttpFailure> failure;
    static RequestOutcome next(RequestOptions o);
    static RequestOutcome resolve(Response r);
    static RequestOutcome reject(HttpFailure f);
};

struct ResponseOutcome {
    Action action = Action::next;
    std::optional<Response> response;
    std::optional<HttpFailure> failure;
    static ResponseOutcome next(Response r);
    static ResponseOutcome resolve(Response r);
    static ResponseOutcome reject(HttpFailure f);
};

struct FailureOutcome {
    Action action = Action::next;
    std::optional<HttpFailure> failure;
    std::optional<Response> response;
    static FailureOutcome next(HttpFailure f);
    static FailureOutcome resolve(Response r);
    static FailureOutcome reject(HttpFailure f);
};

// Handlers left empty pass everything on. A request handler's resolve or reject ends
// the call at once (no answer or failure handlers run); an answer handler's reject
// also ends it.
struct Interceptor {
    std::function<QCoro::Task<RequestOutcome>(RequestOptions)> onRequest;
    std::function<QCoro::Task<ResponseOutcome>(Response)> onResponse;
    std::function<QCoro::Task<FailureOutcome>(HttpFailure)> onError;
};

struct BaseOptions {
    QString baseUrl;
    HeaderMap headers;
    milliseconds connectTimeout{0};
    milliseconds sendTimeout{0};
    milliseconds receiveTimeout{0};
    RedirectPolicy redirects = RedirectPolicy::sameOrigin;
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    ResponseType responseType = ResponseType::json;
    QString contentType;
    nlohmann::json extra = nlohmann::json::object();
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    static std::shared_ptr<HttpClient> create(BaseOptions options = {});
    ~HttpClient();

    BaseOptions &options() { return m_options; }
    std::vector<Interceptor> &interceptors() { return m_interceptors; }

    // Options for one request, filled from the base options.
    RequestOptions compose(const QString &method, const QString &path) const;

    // The whole pipeline: interceptors, transport, interceptors.
    QCoro::Task<Response> fetch(RequestOptions options);
    QCoro::Task<Response> get(QString path, QList<QPair<QString, QString>> query = {},
                              nlohmann::json extra = nlohmann::json::object(), CancelTokenPtr cancel = {});
    QCoro::Task<Response> post(QString path, nlohmann::json body, nlohmann::json extra = nlohmann::json::object(),
                               CancelTokenPtr cancel = {});

    // Sends without interceptors.
    QCoro::Task<Response> send(RequestOptions options);

private:
    explicit HttpClient(BaseOptions options);
    BaseOptions m_options;
    std::vector<Interceptor> m_interceptors;
    QNetworkAccessManager *m_nam = nullptr;
};

// Decodes JSON text leniently: nullopt when it is not JSON or is nested too deeply
// (platform/json_parse.h).
std::optional<nlohmann::json> parseJson(const QString &text);
std::optional<nlohmann::json> parseJson(const QByteArray &utf8);

} // namespace platform::http
