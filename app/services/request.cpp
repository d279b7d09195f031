// The panel API client and the sign-in session.
//
// Requests pass two interceptors: the crypto interceptor (encrypted bodies while API
// encryption is on) and the route and session interceptor (base address, User-Agent,
// token; session expiry; one retry of a GET on a newly discovered base).

#include "services/request.h"

#include "config.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/credential_store.h"
#include "platform/durations.h"
#include "platform/json_parse.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "preference_keys.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/offline_cache.h"
#include "services/panel_api.h"
#include "services/singbox/singbox_binary.h"

#include <QFile>

using namespace platform::http;

namespace {

// The credential store keeps the token under the name the preference had.
const QString kTokenKey = prefs::authToken.key();

PanelSession &session() { return PanelSession::instance(); }

// The client, made at its first use; the one confirmation of an ambiguous 403 under way
// (with its generation, so a finished one clears only its own entry).
std::shared_ptr<HttpClient> g_apiClient;
std::optional<platform::Deferred<bool>> g_sessionConfirmation;
int g_confirmationGeneration = 0;

// Unwraps an exception pointer by rethrowing it, since its type can only be examined in a catch
// clause. The result points into `holder`, so the caller's holder has to outlive every use of the
// pointer. A null error and any exception other than HttpFailure give nullptr.
const HttpFailure *asHttpFailure(const std::exception_ptr &error, std::optional<HttpFailure> &holder) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure &f) {
        holder = f;
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

// ---- crypto interceptor ----

QCoro::Task<RequestOutcome> cryptoOnRequest(RequestOptions options) {
    if (api_config::encrypted()) {
        // The answer will be ciphertext, so the client must hand it over as text; cryptoOnResponse
        // and cryptoOnError decode the JSON after decryption. This applies to requests without a
        // body too.
        options.responseType = ResponseType::plain;
        if (!options.body.is_null()) {
            const QString text = platform::jsonTextForm(options.body);
            options.body = CryptoHelper::encrypt(text, api_config::secret()).toStdString();
            // A content type set by the caller describes the unencrypted body, so it is dropped in
            // favour of the encrypted one.
            options.headers.remove(QString::fromLatin1(panel_api::kHeaderContentType));
            options.contentType = QString::fromLatin1(panel_api::kContentTypeEncrypted);
        }
    }
    co_return RequestOutcome::next(std::move(options));
}

// decodeBody, also giving the decrypted text.
nlohmann::json decodeWithText(const nlohmann::json &body, QString &text) {
    // With encryption off, or for a body that is empty or already decoded, the body is returned
    // unchanged and `text` is left as the caller passed it.
    if (!api_config::encrypted() || !body.is_string() || body.get<std::string>().empty()) return body;
    text = CryptoHelper::decryptOrPassthrough(QString::fromStdString(body.get<std::string>()), api_config::secret());
    // Decrypted text that is not JSON is still returned, as a string value, so callers must be
    // ready for a body that is not an object.
    if (auto parsed = parseJson(text)) return *parsed;
    return text.toStdString();
}

QCoro::Task<ResponseOutcome> cryptoOnResponse(Response response) {
    response.body = decodeWithText(response.body, response.text);
    co_return ResponseOutcome::next(std::move(response));
}

// Error answers are decrypted as well, because the session check and the panel's error messages
// are read from their bodies. A failure without a response passes unchanged.
QCoro::Task<FailureOutcome> cryptoOnError(HttpFailure failure) {
    if (failure.response) failure.response->body = decodeWithText(failure.response->body, failure.response->text);
    co_return FailureOutcome::next(std::move(failure));
}

// ---- route and session interceptor ----

HttpFailure rejection(const RequestOptions &options, const QString &message) {
    // Uses the connectionError kind, so a local refusal is handled like an unreachable panel:
    // isServerUnreachable returns true for it, and extractErrorMessage picks the offline or the
    // unreachable text.
    return HttpFailure(FailureKind::connectionError, options, message);
}

// Completes a request just before it is sent: refuses it while offline, finds a base if none is
// known, then sets the address, User-Agent and token. A retry passes here again and so picks up
// the base and token that are current by then.
QCoro::Task<RequestOutcome> routeRequest(RequestOptions options) {
    if (session().offline()) co_return RequestOutcome::reject(rejection(options, QStringLiteral("offline mode")));
    if (!session().apiBase()) {
        // The result is ignored because the check below reads the session, which is what the rest
        // of this function uses.
        const auto found = co_await discoverApiBase(false);
        (void)found;
    }
    if (!session().apiBase()) co_return RequestOutcome::reject(rejection(options, QStringLiteral("no reachable API")));
    const QString base = *session().apiBase();
    options.baseUrl = base + QLatin1Char('/') + api_config::prefix();
    // Records the base this request really used. settleFailure compares it with the session's base
    // to tell whether another request has already moved the session to a new one.
    options.extra[requestKeys::route] = base.toStdString();
    QString userAgent;
    if (const auto built = api_config::builtUserAgent()) {
        userAgent = *built;
    } else {
        userAgent = co_await api_config::userAgent();
    }
    options.headers.set(QString::fromLatin1(panel_api::kHeaderUserAgent), userAgent);
    // Read after the waits above, so a token that changed during discovery is sent in its current
    // form. Signed out, the request goes without the header.
    if (const auto &token = session().token()) options.headers.set(QString::fromLatin1(panel_api::kHeaderAuthorization), *token);
    co_return RequestOutcome::next(std::move(options));
}

// Decides whether a refusal can say anything about the sign-in: a 401 or 403, on a user path,
// without the skip flag, and sent with the current token or the one that expired last. A refusal
// of any older token is ignored.
bool inSessionScope(const HttpFailure &failure) {
    const auto status = failure.status();
    if (!status || (*status != panel_api::kStatusUnauthorized && *status != panel_api::kStatusForbidden)) return false;
    if (failure.request.extraBool(requestKeys::skipSessionCheck)) return false;
    if (!failure.request.path.startsWith(QLatin1String(panel_api::kUserPathPrefix))) return false;
    const auto auth = failure.request.headers.value(QString::fromLatin1(panel_api::kHeaderAuthorization));
    if (!auth) return false;
    const auto &token = session().token();
    const auto &expired = session().expiredToken();
    return (token && *auth == *token) || (expired && *auth == *expired);
}

// A 401 in scope is enough by itself. A 403 counts only when its body is a JSON object, which
// marks it as an answer in the API's own format; a 403 carrying, say, an HTML page is left to
// confirmAmbiguous403.
bool isSessionExpiredResponse(const HttpFailure &failure) {
    if (!inSessionScope(failure)) return false;
    return *failure.status() == panel_api::kStatusUnauthorized || answerBodyAsMap(failure.response->body).has_value();
}

QString statusOrKind(const HttpFailure &f) {
    if (const auto s = f.status()) return QString::number(*s);
    return kindName(f.kind);
}

// A GET of `path` that skips the session check; its failure, or none.
QCoro::Task<std::optional<HttpFailure>> confirmationGet(QString path) {
    // Without this flag a 403 on the confirmation request would itself ask for a confirmation and
    // wait for the one it belongs to.
    const nlohmann::json extra = {{requestKeys::skipSessionCheck, true}};
    const QList<QPair<QString, QString>> noQuery;
    std::optional<HttpFailure> failure;
    try {
        co_await apiClient().get(path, noQuery, extra);
    } catch (const HttpFailure &f) {
        failure = f;
    } catch (const std::exception &e) {
        // An error of another type becomes a failure without a status, which runConfirmation never
        // takes as proof of an expired session.
        failure = HttpFailure(FailureKind::unknown, RequestOptions(), QString::fromUtf8(e.what()));
    }
    co_return failure;
}

// Settles a 403 of unclear origin with up to two GETs. If the guest configuration fails too, the
// refusal may have nothing to do with the token, and the session is kept. If it succeeds, the user
// info decides: 401 or 403 means expired, while success, a 500 or a timeout means not expired.
QCoro::Task<bool> runConfirmation(QString path, int generation) {
    appLogger().warning(QStringLiteral("[API] ") + path + QStringLiteral(" got 403 without JSON body, confirming session"));
    bool expired = false;
    const QString configPath = QString::fromLatin1(panel_api::kGuestCommConfig);
    const std::optional<HttpFailure> configFailure = co_await confirmationGet(configPath);
    if (configFailure) {
        appLogger().warning(QStringLiteral("[API] session confirm skipped: ") + configPath + QStringLiteral(" → ") +
                            statusOrKind(*configFailure));
    } else {
        const QString infoPath = QString::fromLatin1(panel_api::kUserInfo);
        const std::optional<HttpFailure> infoFailure = co_await confirmationGet(infoPath);
        if (!infoFailure) {
            appLogger().info(QStringLiteral("[API] session confirmed alive, that 403 was not auth-related"));
        } else {
            const auto s = infoFailure->status();
            expired = s && (*s == panel_api::kStatusUnauthorized || *s == panel_api::kStatusForbidden);
            appLogger().warning(QStringLiteral("[API] session confirm: ") + infoPath + QStringLiteral(" → ") +
                                statusOrKind(*infoFailure) +
                                QStringLiteral(", expired=") + (expired ? QStringLiteral("true") : QStringLiteral("false")));
        }
    }
    // Empties the shared entry only if it still belongs to this run; after a reset or a newer
    // confirmation the numbers differ and the entry is left alone.
    if (g_confirmationGeneration == generation) g_sessionConfirmation.reset();
    co_return expired;
}

// Several requests can get such a 403 at once. The first starts the confirmation and the others
// wait for the same result, so the panel is asked once for all of them.
QCoro::Task<bool> confirmAmbiguous403(HttpFailure failure) {
    if (failure.status() != panel_api::kStatusForbidden || !inSessionScope(failure)) co_return false;
    // This sign-in's expiry is already established, so the panel need not be asked again.
    if (session().expiryAnnounced()) co_return true;
    if (!g_sessionConfirmation) {
        const int generation = ++g_confirmationGeneration;
        auto d = platform::share(runConfirmation(failure.request.path, generation));
        // A confirmation that finished without suspending has already run its own clearing step.
        // Storing it now would leave a finished result behind that answers every later 403.
        if (!d.isSettled()) g_sessionConfirmation = d;
        const bool r = co_await d;
        co_return r;
    }
    // Copied because runConfirmation empties the global entry while waiters are still suspended on
    // it.
    auto shared = *g_sessionConfirmation;
    const bool r = co_await shared;
    co_return r;
}

// Tells failures that another base might cure, where the connection broke down or timed out, from
// all others. It decides both whether settleFailure looks for a new route and whether
// isServerUnreachable blames the panel when there is no status.
bool isRouteFailure(const HttpFailure &f) {
    switch (f.kind) {
    case FailureKind::connectionTimeout:
    case FailureKind::sendTimeout:
    case FailureKind::receiveTimeout:
    case FailureKind::badCertificate:
    case FailureKind::connectionError:
        return true;
    case FailureKind::unknown:
        return f.underlying == UnderlyingError::socket || f.underlying == UnderlyingError::tls ||
               f.underlying == UnderlyingError::httpProtocol;
    default:
        return false;
    }
}

// Handles a failed request in order: first an expired session, which ends the matter, then a
// broken route. A route failure starts a discovery if needed, and a GET is sent once more on the
// base that results.
QCoro::Task<FailureOutcome> settleFailure(HttpFailure failure) {
    bool expired = isSessionExpiredResponse(failure);
    if (!expired) {
        const bool confirmed = co_await confirmAmbiguous403(failure);
        expired = confirmed;
    }
    if (expired) {
        failure.request.extra[requestKeys::sessionExpired] = true;
        // The mark is set on both copies of the request options, so it is found whether a caller
        // looks at the failure or at its response. isSessionExpiredError reads the one on the
        // failure.
        if (failure.response) failure.response->request.extra[requestKeys::sessionExpired] = true;
        const auto auth = failure.request.headers.value(QString::fromLatin1(panel_api::kHeaderAuthorization));
        const auto &token = session().token();
        // Only a refusal of the token now in use signs the user out. If token A expired and the
        // user signed in again with B, a late 401 for A is marked as expired but leaves B's
        // session alone.
        if (auth && token && *auth == *token) notifySessionExpired();
        co_return FailureOutcome::next(std::move(failure));
    }

    if (failure.message == QLatin1String(kRedirectRefusedMessage))
        appLogger().warning(QStringLiteral("[API] ") + failure.request.method + QLatin1Char(' ') + failure.request.path +
                            QStringLiteral(": ") + logformat::oneLine(failure.message));
    if (!isRouteFailure(failure)) co_return FailureOutcome::next(std::move(failure));
    // The `rerouted` mark limits a request to one retry; without it, a panel failing on every base
    // would keep the request going round.
    if (session().offline() || failure.request.extraBool(requestKeys::rerouted)) co_return FailureOutcome::next(std::move(failure));

    const QString route = failure.request.extraString(requestKeys::route).value_or(QString());
    const QString method = failure.request.method;
    const QString path = failure.request.path;
    appLogger().warning(QStringLiteral("[API] ") + method + QLatin1Char(' ') + path + QStringLiteral(" failed on ") + route +
                        QStringLiteral(" (") + kindName(failure.kind) + QLatin1Char(')'));

    // A request that is not a GET may have taken effect before the connection broke, so it is not
    // sent twice. Its failure is returned at once, and the discovery runs in the background for
    // the benefit of later requests.
    if (method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0) {
        if (session().apiBase() == route)
            platform::spawn(discoverApiBase(false), QStringLiteral("[API] discovery after a failed request"));
        co_return FailureOutcome::next(std::move(failure));
    }

    // Discovery is needed only while the session still uses the base that failed. If this request
    // went to base A and another one has since moved the session to B, the retry goes straight to
    // B.
    if (session().apiBase() == route) {
        const auto found = co_await discoverApiBase(false);
        if (!found) co_return FailureOutcome::next(std::move(failure));
    }
    // Checked again because offline mode may have been entered, or the base lost, while the
    // discovery was awaited.
    if (session().offline() || !session().apiBase()) co_return FailureOutcome::next(std::move(failure));

    RequestOptions retry = failure.request;
    // The copied options still hold the old address and token; routeRequest overwrites both when
    // the retry passes through the client.
    retry.extra[requestKeys::rerouted] = true;
    appLogger().info(QStringLiteral("[API] retrying ") + path + QStringLiteral(" on ") + *session().apiBase());
    std::optional<Response> response;
    std::optional<HttpFailure> retryFailure;
    try {
        response = co_await apiClient().fetch(std::move(retry));
    } catch (const HttpFailure &f) {
        retryFailure = f;
    }
    // Exactly one of the two is set here, since an exception of any other type has already left
    // the function. The retry's outcome, good or bad, replaces the original failure.
    if (response) co_return FailureOutcome::resolve(std::move(*response));
    co_return FailureOutcome::reject(std::move(*retryFailure));
}

std::shared_ptr<HttpClient> createApiClient() {
    BaseOptions options;
    options.connectTimeout = platform::durations::panelApiTimeout();
    options.receiveTimeout = platform::durations::panelApiTimeout();
    options.sendTimeout = platform::durations::panelApiTimeout();
    options.responseType = ResponseType::json;
    auto client = HttpClient::create(std::move(options));
    Interceptor crypto;
    crypto.onRequest = cryptoOnRequest;
    crypto.onResponse = cryptoOnResponse;
    crypto.onError = cryptoOnError;
    Interceptor routing;
    routing.onRequest = routeRequest;
    routing.onError = settleFailure;
    // Crypto goes in before routing because settleFailure looks for a JSON object in the failure's
    // body, which must be decrypted by then.
    client->interceptors().push_back(std::move(crypto));
    client->interceptors().push_back(std::move(routing));
    return client;
}

} // namespace

QString toString(LoginStatus status) {
    switch (status) {
    case LoginStatus::loggedIn: return QStringLiteral("LoginStatus.loggedIn");
    case LoginStatus::loggedOut: return QStringLiteral("LoginStatus.loggedOut");
    case LoginStatus::unreachable: return QStringLiteral("LoginStatus.unreachable");
    }
    // Reached only for a value outside the enumeration. `signedIn` and `signedOut` share their
    // values with `loggedIn` and `loggedOut`, so the cases above cover them.
    return QStringLiteral("LoginStatus.unreachable");
}

// ---- client ----

HttpClient &apiClient() {
    // The reference stays valid until resetRequestStateForTesting drops the client; the next call
    // then makes a new one.
    if (!g_apiClient) g_apiClient = createApiClient();
    return *g_apiClient;
}

nlohmann::json decodeBody(const nlohmann::json &body) {
    QString text;
    return decodeWithText(body, text);
}

// ---- token and session ----

QCoro::Task<void> saveAuthToken(QString token) {
    // Kept in memory only once it is stored: a session that the next start cannot
    // restore is no session.
    const bool stored = co_await platform::CredentialStore::instance().write(kTokenKey, token);
    // Thrown before signedIn is reached, so a refused write leaves the session's token in memory
    // as it was.
    if (!stored) throw TokenStorageError(translate(TR_KEY("auth.token_store_failed")));
    session().signedIn(token);
}

QCoro::Task<std::optional<QString>> getAuthToken() {
    // The store is read only while no token is in memory; once setToken below has kept one, later
    // calls are answered from here.
    if (session().token()) {
        std::optional<QString> copy = session().token();
        co_return copy;
    }
    std::optional<QString> token = co_await platform::CredentialStore::instance().read(kTokenKey);
    if (!token || token->isEmpty()) {
        // A token kept in the preferences by an earlier version counts as it is; it
        // moves into the store after the first screen (moveLegacyAuthToken).
        token = prefs::authToken.read();
        // An empty preference means no token, so the caller gets none rather than an empty string
        // that would count as signed in.
        if (token && token->isEmpty()) token.reset();
    }
    session().setToken(token);
    co_return token;
}

QCoro::Task<void> moveLegacyAuthToken() {
    const std::optional<QString> legacy = prefs::authToken.read();
    if (!legacy) co_return;
    if (legacy->isEmpty()) {
        prefs::authToken.remove();
        co_return;
    }
    const QString token = *legacy;
    // Stored first and removed from the preferences afterwards, so that a refused write or an exit
    // in between cannot lose the only copy.
    const bool stored = co_await platform::CredentialStore::instance().write(kTokenKey, token);
    if (!stored) {
        appLogger().warning(QStringLiteral("[API] the saved sign-in token stays in the preferences: the credential store refused it"));
        co_return;
    }
    // The wait above lets other code run, so the preference is read again. If it changed, the copy
    // just stored is outdated, unless the session is using that very token.
    if (prefs::authToken.read() != legacy) {
        // Signed out while it was being stored: the stored copy goes as well.
        if (session().token() != token) {
            const bool removed = co_await platform::CredentialStore::instance().remove(kTokenKey);
            Q_UNUSED(removed);
        }
        co_return;
    }
    prefs::authToken.remove();
    appLogger().info(QStringLiteral("[API] saved sign-in token moved into the credential store"));
}

QCoro::Task<void> clearAuthToken() {
    // Memory is cleared before the wait, so requests sent while the store is still working no
    // longer carry the token. If the store fails to remove its copy, the exception comes after
    // memory and preference are already cleared.
    session().setToken(std::nullopt);
    if (prefs::authToken.exists()) prefs::authToken.remove();
    const bool removed = co_await platform::CredentialStore::instance().remove(kTokenKey);
    if (!removed)
        throw std::runtime_error("the sign-in token could not be removed from the credential store");
}

QCoro::Task<void> logout() {
    co_await clearAuthToken();
    co_await OfflineCache::clear();
    // The stored copy of the last core configuration holds the nodes' credentials and the
    // control API's secret; nothing reads it back.
    QFile::remove(SingboxBinary::configPath());
    // Ends offline mode, in which routeRequest would refuse even the requests of a new sign-in.
    session().setOffline(false);
}

void notifySessionExpired() {
    // Many requests can fail with the same expired token; expire() returns true only for the
    // first, so one logout runs and one signal is sent.
    if (!session().expire()) return;
    appLogger().warning(QStringLiteral("[API] session expired"));
    platform::spawn(
        []() -> QCoro::Task<void> {
            try {
                co_await logout();
            } catch (const std::exception &e) {
                appLogger().warning(QStringLiteral("[API] logout after session expiry failed: ") + platform::describeException(e));
            }
            // Emitted after the logout has ended, and also when it threw a standard exception, so
            // that listeners still learn of the expiry.
            emit session().expired();
        }(),
        QStringLiteral("[API] session expiry"));
}

// Asks the panel whether the token still works. A token that cannot be read gives `unreachable`
// rather than `loggedOut`, because a failing store does not prove that nobody is signed in.
QCoro::Task<LoginStatus> checkLoginStatus() {
    std::optional<QString> token;
    try {
        token = co_await getAuthToken();
    } catch (...) {
        co_return LoginStatus::unreachable;
    }
    if (!token) co_return LoginStatus::loggedOut;
    std::optional<Response> response;
    std::optional<HttpFailure> failure;
    try {
        // The refusal is judged here and reported through the return value; without the flag,
        // settleFailure would also sign the user out and announce the expiry.
        const nlohmann::json extra = {{requestKeys::skipSessionCheck, true}};
        const QString path = QString::fromLatin1(panel_api::kUserInfo);
        const QList<QPair<QString, QString>> noQuery;
        auto request = apiClient().get(path, noQuery, extra);
        response = co_await std::move(request);
    } catch (const HttpFailure &f) {
        failure = f;
    } catch (...) {
        co_return LoginStatus::unreachable;
    }
    if (response) co_return response->status == panel_api::kStatusOk ? LoginStatus::loggedIn : LoginStatus::loggedOut;
    // Only an explicit refusal of the token signs out; any other status (a 404, a rate
    // limit, a server error) or no answer at all counts as the panel being unreachable.
    const auto status = failure->status();
    if (status && (*status == panel_api::kStatusUnauthorized || *status == panel_api::kStatusForbidden))
        co_return LoginStatus::loggedOut;
    co_return LoginStatus::unreachable;
}

void enterOfflineMode() {
    session().setOffline(true);
    appLogger().info(QStringLiteral("[API] entered offline mode"));
}

// ---- helpers for callers ----

bool isServerUnreachable(const std::exception_ptr &error) {
    std::optional<HttpFailure> holder;
    const HttpFailure *f = asHttpFailure(error, holder);
    if (!f) return false;
    // When the panel answered, only the status counts: a 502 means unreachable, a 404 does not.
    // Without a status, the kind of failure decides.
    if (const auto s = f->status()) return *s >= 500;
    return isRouteFailure(*f);
}

bool isSessionExpiredError(const std::exception_ptr &error) {
    std::optional<HttpFailure> holder;
    const HttpFailure *f = asHttpFailure(error, holder);
    return f && f->request.extraBool(requestKeys::sessionExpired);
}

nlohmann::json extractData(const Response &response) {
    // Tested with contains first, because reading a missing key of a constant JSON object is
    // undefined. A "data" member that is itself null looks the same to the caller as a missing
    // one.
    if (response.body.is_object() && response.body.contains(panel_api::kData)) return response.body[panel_api::kData];
    return nullptr;
}

std::optional<nlohmann::json> answerBodyAsMap(const nlohmann::json &body) {
    if (body.is_object()) return body;
    // A body can still be JSON in text form, for instance when it was not decoded on arrival.
    // Arrays, numbers and text that does not parse give none.
    if (body.is_string() && !body.get<std::string>().empty()) {
        auto parsed = parseJson(QString::fromStdString(body.get<std::string>()));
        if (parsed && parsed->is_object()) return parsed;
    }
    return std::nullopt;
}

namespace {
// A template so that it works both on the usual JSON type, which sorts its keys, and on the
// ordered one, which keeps them as received.
template<typename Json>
std::optional<QString> messageFromMap(const Json &map) {
    if (map.contains(panel_api::kErrors) && map[panel_api::kErrors].is_object()) {
        QStringList lines;
        auto take = [&lines](const Json &v) {
            if (!v.is_string()) return;
            const QString t = QString::fromStdString(v.template get<std::string>()).trimmed();
            if (!t.isEmpty()) lines << t;
        };
        // Each member may be one text or a list of texts. For {"email": ["a", "b"], "code": "c"}
        // in received order the result is the three lines a, b and c; blank texts and other types
        // are skipped.
        for (const auto &value : map[panel_api::kErrors]) {
            if (value.is_array())
                for (const auto &element : value) take(element);
            else take(value);
        }
        // If "errors" held no usable text, the search goes on to "message".
        if (!lines.isEmpty()) return lines.join(QLatin1Char('\n'));
    }
    if (map.contains(panel_api::kMessage) && map[panel_api::kMessage].is_string()) {
        const QString message = QString::fromStdString(map[panel_api::kMessage].template get<std::string>());
        if (!message.trimmed().isEmpty()) return message;
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> messageFromBody(const nlohmann::json &body) {
    const auto map = answerBodyAsMap(body);
    if (!map) return std::nullopt;
    return messageFromMap(*map);
}

std::optional<QString> messageFromBody(const nlohmann::json &body, const QString &text) {
    const auto map = answerBodyAsMap(body);
    if (!map) return std::nullopt;
    // The text keeps the panel's order of the "errors" members.
    const QByteArray utf8 = text.toUtf8();
    // The text is parsed a second time because the decoded body has its keys sorted: with
    // "password" sent before "email", it would list the email error first. A text that is empty or
    // does not parse falls back to the sorted body.
    const auto ordered = platform::parseJson<nlohmann::ordered_json>(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (ordered && ordered->is_object()) return messageFromMap(*ordered);
    return messageFromMap(*map);
}

// Picks the text for the user from the most specific source to the least: the token store's
// message, the offline notice, the panel's own message, a text for the kind of failure, and last
// the caller's fallback.
QString extractErrorMessage(const std::exception_ptr &error, const QString &fallback) {
    // A token the store refused says so in its own words.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TokenStorageError &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    std::optional<HttpFailure> holder;
    const HttpFailure *f = asHttpFailure(error, holder);
    if (!f) return fallback;
    // Comes before the general connectionError text, so a request refused in offline mode is not
    // reported as an unreachable network.
    if (session().offline() && f->kind == FailureKind::connectionError) return translate(QStringLiteral("network.offline_mode"));
    if (f->response)
        if (auto message = messageFromBody(f->response->body, f->response->text)) return *message;
    switch (f->kind) {
    case FailureKind::connectionTimeout:
    case FailureKind::receiveTimeout:
    case FailureKind::sendTimeout:
        return translate(QStringLiteral("network.timeout"));
    case FailureKind::connectionError:
        return translate(QStringLiteral("network.unreachable"));
    default:
        return fallback;
    }
}

// ---- tests ----

void resetRequestStateForTesting() {
    resetDiscoveryForTesting();
    PanelSession::instance().resetForTesting();
    api_config::setUserAgentForTesting(std::nullopt);
    g_apiClient.reset();
    g_sessionConfirmation.reset();
    // Raising the number keeps a confirmation still running from before the reset from clearing an
    // entry made after it.
    ++g_confirmationGeneration;
}
