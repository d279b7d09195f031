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
#include "services/session_events.h"

#include <QHash>
#include <QRegularExpression>
#include <QSysInfo>

using namespace platform::http;

bool offlineMode = false;
std::optional<QString> cachedUserAgent;

void resetDiscoveryStateForTesting(); // api_discovery.cpp

namespace {

// The credential store keeps the token under the name the preference had.
const QString kTokenKey = prefs::authToken.key();

std::shared_ptr<HttpClient> _apiClient;
std::optional<QString> _authToken;
std::optional<QString> _expiredToken;
bool _sessionExpiredNotified = false;
std::optional<platform::Deferred<bool>> _sessionConfirmation;
int _confirmationGeneration = 0;

QHash<QString, std::optional<QString>> &configOverrides() {
    static QHash<QString, std::optional<QString>> overrides;
    return overrides;
}

std::function<std::optional<QString>()> &versionProvider() {
    static std::function<std::optional<QString>()> provider;
    return provider;
}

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
    if (_apiEncrypt()) {
        options.responseType = ResponseType::plain;
        if (!options.body.is_null()) {
            const QString text = platform::jsonTextForm(options.body);
            options.body = CryptoHelper::encrypt(text, apiSecret()).toStdString();
            options.headers.remove(QString::fromLatin1(panel_api::kHeaderContentType));
            options.contentType = QString::fromLatin1(panel_api::kContentTypeEncrypted);
        }
    }
    co_return RequestOutcome::next(std::move(options));
}

// decodeBody, also giving the decrypted text.
nlohmann::json decodeWithText(const nlohmann::json &body, QString &text) {
    if (!_apiEncrypt() || !body.is_string() || body.get<std::string>().empty()) return body;
    text = CryptoHelper::decryptOrPassthrough(QString::fromStdString(body.get<std::string>()), apiSecret());
    if (auto parsed = parseJson(text)) return *parsed;
    return text.toStdString();
}

QCoro::Task<ResponseOutcome> cryptoOnResponse(Response response) {
    response.body = decodeWithText(response.body, response.text);
    co_return ResponseOutcome::next(std::move(response));
}

QCoro::Task<FailureOutcome> cryptoOnError(HttpFailure failure) {
    if (failure.response) failure.response->body = decodeWithText(failure.response->body, failure.response->text);
    co_return FailureOutcome::next(std::move(failure));
}

// ---- route and session interceptor ----

HttpFailure _rejection(const RequestOptions &options, const QString &message) {
    return HttpFailure(FailureKind::connectionError, options, message);
}

QCoro::Task<RequestOutcome> _onRequest(RequestOptions options) {
    if (offlineMode) co_return RequestOutcome::reject(_rejection(options, QStringLiteral("offline mode")));
    if (!apiBase) {
        const auto found = co_await _probe(false);
        (void)found;
    }
    if (!apiBase) co_return RequestOutcome::reject(_rejection(options, QStringLiteral("no reachable API")));
    const QString base = *apiBase;
    options.baseUrl = base + QLatin1Char('/') + _apiPrefix();
    options.extra[requestKeys::route] = base.toStdString();
    QString userAgent;
    if (cachedUserAgent) {
        userAgent = *cachedUserAgent;
    } else {
        userAgent = co_await buildUserAgent();
    }
    options.headers.set(QString::fromLatin1(panel_api::kHeaderUserAgent), userAgent);
    if (_authToken) options.headers.set(QString::fromLatin1(panel_api::kHeaderAuthorization), *_authToken);
    co_return RequestOutcome::next(std::move(options));
}

bool _inSessionScope(const HttpFailure &failure) {
    const auto status = failure.status();
    if (!status || (*status != panel_api::kStatusUnauthorized && *status != panel_api::kStatusForbidden)) return false;
    if (failure.request.extraBool(requestKeys::skipSessionCheck)) return false;
    if (!failure.request.path.startsWith(QLatin1String(panel_api::kUserPathPrefix))) return false;
    const auto auth = failure.request.headers.value(QString::fromLatin1(panel_api::kHeaderAuthorization));
    if (!auth) return false;
    return (_authToken && *auth == *_authToken) || (_expiredToken && *auth == *_expiredToken);
}

bool _isSessionExpiredResponse(const HttpFailure &failure) {
    if (!_inSessionScope(failure)) return false;
    return *failure.status() == panel_api::kStatusUnauthorized || _bodyAsMap(failure.response->body).has_value();
}

QString statusOrKind(const HttpFailure &f) {
    if (const auto s = f.status()) return QString::number(*s);
    return kindName(f.kind);
}

// A GET of `path` that skips the session check; its failure, or none.
QCoro::Task<std::optional<HttpFailure>> confirmationGet(QString path) {
    const nlohmann::json extra = {{requestKeys::skipSessionCheck, true}};
    const QList<QPair<QString, QString>> noQuery;
    std::optional<HttpFailure> failure;
    try {
        co_await apiClient().get(path, noQuery, extra);
    } catch (const HttpFailure &f) {
        failure = f;
    } catch (const std::exception &e) {
        failure = HttpFailure(FailureKind::unknown, RequestOptions(), QString::fromUtf8(e.what()));
    }
    co_return failure;
}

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
    if (_confirmationGeneration == generation) _sessionConfirmation.reset();
    co_return expired;
}

QCoro::Task<bool> _confirmAmbiguous403(HttpFailure failure) {
    if (failure.status() != panel_api::kStatusForbidden || !_inSessionScope(failure)) co_return false;
    if (_sessionExpiredNotified) co_return true;
    if (!_sessionConfirmation) {
        const int generation = ++_confirmationGeneration;
        auto d = platform::share(runConfirmation(failure.request.path, generation));
        if (!d.isSettled()) _sessionConfirmation = d;
        const bool r = co_await d;
        co_return r;
    }
    auto shared = *_sessionConfirmation;
    const bool r = co_await shared;
    co_return r;
}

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

QCoro::Task<FailureOutcome> _onRequestError(HttpFailure failure) {
    bool expired = _isSessionExpiredResponse(failure);
    if (!expired) {
        const bool confirmed = co_await _confirmAmbiguous403(failure);
        expired = confirmed;
    }
    if (expired) {
        failure.request.extra[requestKeys::sessionExpired] = true;
        if (failure.response) failure.response->request.extra[requestKeys::sessionExpired] = true;
        const auto auth = failure.request.headers.value(QString::fromLatin1(panel_api::kHeaderAuthorization));
        if (auth && _authToken && *auth == *_authToken) notifySessionExpired();
        co_return FailureOutcome::next(std::move(failure));
    }

    if (failure.message == QLatin1String(kRedirectRefusedMessage))
        appLogger().warning(QStringLiteral("[API] ") + failure.request.method + QLatin1Char(' ') + failure.request.path +
                            QStringLiteral(": ") + failure.message);
    if (!isRouteFailure(failure)) co_return FailureOutcome::next(std::move(failure));
    if (offlineMode || failure.request.extraBool(requestKeys::rerouted)) co_return FailureOutcome::next(std::move(failure));

    const QString route = failure.request.extraString(requestKeys::route).value_or(QString());
    const QString method = failure.request.method;
    const QString path = failure.request.path;
    appLogger().warning(QStringLiteral("[API] ") + method + QLatin1Char(' ') + path + QStringLiteral(" failed on ") + route +
                        QStringLiteral(" (") + kindName(failure.kind) + QLatin1Char(')'));

    if (method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0) {
        if (apiBase == route) platform::spawn(_probe(false), QStringLiteral("[API] discovery after a failed request"));
        co_return FailureOutcome::next(std::move(failure));
    }

    if (apiBase == route) {
        const auto found = co_await _probe(false);
        if (!found) co_return FailureOutcome::next(std::move(failure));
    }
    if (offlineMode || !apiBase) co_return FailureOutcome::next(std::move(failure));

    RequestOptions retry = failure.request;
    retry.extra[requestKeys::rerouted] = true;
    appLogger().info(QStringLiteral("[API] retrying ") + path + QStringLiteral(" on ") + *apiBase);
    std::optional<Response> response;
    std::optional<HttpFailure> retryFailure;
    try {
        response = co_await apiClient().fetch(std::move(retry));
    } catch (const HttpFailure &f) {
        retryFailure = f;
    }
    if (response) co_return FailureOutcome::resolve(std::move(*response));
    co_return FailureOutcome::reject(std::move(*retryFailure));
}

std::shared_ptr<HttpClient> _createApiClient() {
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
    routing.onRequest = _onRequest;
    routing.onError = _onRequestError;
    client->interceptors().push_back(std::move(crypto));
    client->interceptors().push_back(std::move(routing));
    return client;
}

QString osName() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QSysInfo::kernelType();
#endif
}

} // namespace

QString toString(LoginStatus status) {
    switch (status) {
    case LoginStatus::loggedIn: return QStringLiteral("LoginStatus.loggedIn");
    case LoginStatus::loggedOut: return QStringLiteral("LoginStatus.loggedOut");
    case LoginStatus::unreachable: return QStringLiteral("LoginStatus.unreachable");
    }
    return QStringLiteral("LoginStatus.unreachable");
}

// ---- configuration as the API code reads it ----

std::optional<QString> _cfg(const QString &key) {
    const auto &overrides = configOverrides();
    if (const auto it = overrides.constFind(key); it != overrides.constEnd()) return *it;
    return config(key);
}

QString apiSecret() { return _cfg(QStringLiteral("api_secret")).value_or(QString()); }

QString _apiPrefix() {
    static const QRegularExpression edges(QStringLiteral("^/+|/+$"));
    QString prefix = _cfg(QStringLiteral("api_prefix")).value_or(QString::fromLatin1(panel_api::kDefaultApiPrefix));
    prefix.remove(edges);
    return prefix.isEmpty() ? QString() : prefix + QLatin1Char('/');
}

bool _apiEncrypt() {
    return _cfg(QStringLiteral("api_encrypt")) == QStringLiteral("true") && !apiSecret().isEmpty();
}

// ---- client ----

HttpClient &apiClient() {
    if (!_apiClient) _apiClient = _createApiClient();
    return *_apiClient;
}

nlohmann::json decodeBody(const nlohmann::json &body) {
    QString text;
    return decodeWithText(body, text);
}

QString _getOsVersion() {
    const QString text = QSysInfo::productVersion();
    static const QRegularExpression version(QStringLiteral("(\\d+\\.\\d+(?:\\.\\d+)?)"));
    const auto match = version.match(text);
    return match.hasMatch() ? match.captured(1) : text;
}

QCoro::Task<QString> buildUserAgent() {
    if (cachedUserAgent) {
        QString copy = *cachedUserAgent;
        co_return copy;
    }
    const QString word = _cfg(QStringLiteral("ua")).value_or(QStringLiteral("RuvaneClient"));
    const std::optional<QString> version =
        versionProvider() ? versionProvider()() : std::optional<QString>(platform::AppPaths::version());
    if (!version || version->isEmpty()) {
        QString bare = word;
        co_return bare;
    }
    QString full = word + QStringLiteral("/v") + *version + QLatin1Char(' ') + osName() + QLatin1Char(' ') + _getOsVersion();
    cachedUserAgent = full;
    co_return full;
}

// ---- token and session ----

QCoro::Task<void> saveAuthToken(QString token) {
    // Kept in memory only once it is stored: a session that the next start cannot
    // restore is no session.
    const bool stored = co_await platform::CredentialStore::instance().write(kTokenKey, token);
    if (!stored) throw TokenStorageError(translate(TR_KEY("auth.token_store_failed")));
    _authToken = token;
    _sessionExpiredNotified = false;
}

QCoro::Task<std::optional<QString>> getAuthToken() {
    if (_authToken) {
        std::optional<QString> copy = _authToken;
        co_return copy;
    }
    std::optional<QString> token = co_await platform::CredentialStore::instance().read(kTokenKey);
    if (!token || token->isEmpty()) {
        // A token kept in the preferences by an earlier version counts as it is; it
        // moves into the store after the first screen (moveLegacyAuthToken).
        token = prefs::authToken.read();
        if (token && token->isEmpty()) token.reset();
    }
    _authToken = token;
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
    const bool stored = co_await platform::CredentialStore::instance().write(kTokenKey, token);
    if (!stored) {
        appLogger().warning(QStringLiteral("[API] the saved sign-in token stays in the preferences: the credential store refused it"));
        co_return;
    }
    if (prefs::authToken.read() != legacy) {
        // Signed out while it was being stored: the stored copy goes as well.
        if (_authToken != token) {
            const bool removed = co_await platform::CredentialStore::instance().remove(kTokenKey);
            Q_UNUSED(removed);
        }
        co_return;
    }
    prefs::authToken.remove();
    appLogger().info(QStringLiteral("[API] saved sign-in token moved into the credential store"));
}

QCoro::Task<void> clearAuthToken() {
    _authToken.reset();
    if (prefs::authToken.exists()) prefs::authToken.remove();
    const bool removed = co_await platform::CredentialStore::instance().remove(kTokenKey);
    if (!removed)
        throw std::runtime_error("the sign-in token could not be removed from the credential store");
}

QCoro::Task<void> logout() {
    co_await clearAuthToken();
    co_await OfflineCache::clear();
    offlineMode = false;
}

void notifySessionExpired() {
    if (_sessionExpiredNotified) return;
    _sessionExpiredNotified = true;
    appLogger().warning(QStringLiteral("[API] session expired"));
    _expiredToken = _authToken;
    _authToken.reset();
    platform::spawn(
        []() -> QCoro::Task<void> {
            try {
                co_await logout();
            } catch (const std::exception &e) {
                appLogger().warning(QStringLiteral("[API] logout after session expiry failed: ") + QString::fromUtf8(e.what()));
            }
            emit SessionEvents::instance().expired();
        }(),
        QStringLiteral("[API] session expiry"));
}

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
    offlineMode = true;
    appLogger().info(QStringLiteral("[API] entered offline mode"));
}

// ---- helpers for callers ----

bool isServerUnreachable(const std::exception_ptr &error) {
    std::optional<HttpFailure> holder;
    const HttpFailure *f = asHttpFailure(error, holder);
    if (!f) return false;
    if (const auto s = f->status()) return *s >= 500;
    return isRouteFailure(*f);
}

bool isSessionExpiredError(const std::exception_ptr &error) {
    std::optional<HttpFailure> holder;
    const HttpFailure *f = asHttpFailure(error, holder);
    return f && f->request.extraBool(requestKeys::sessionExpired);
}

nlohmann::json extractData(const Response &response) {
    if (response.body.is_object() && response.body.contains(panel_api::kData)) return response.body[panel_api::kData];
    return nullptr;
}

std::optional<nlohmann::json> _bodyAsMap(const nlohmann::json &body) {
    if (body.is_object()) return body;
    if (body.is_string() && !body.get<std::string>().empty()) {
        auto parsed = parseJson(QString::fromStdString(body.get<std::string>()));
        if (parsed && parsed->is_object()) return parsed;
    }
    return std::nullopt;
}

namespace {
template<typename Json>
std::optional<QString> messageFromMap(const Json &map) {
    if (map.contains(panel_api::kErrors) && map[panel_api::kErrors].is_object()) {
        QStringList lines;
        auto take = [&lines](const Json &v) {
            if (!v.is_string()) return;
            const QString t = QString::fromStdString(v.template get<std::string>()).trimmed();
            if (!t.isEmpty()) lines << t;
        };
        for (const auto &value : map[panel_api::kErrors]) {
            if (value.is_array())
                for (const auto &element : value) take(element);
            else take(value);
        }
        if (!lines.isEmpty()) return lines.join(QLatin1Char('\n'));
    }
    if (map.contains(panel_api::kMessage) && map[panel_api::kMessage].is_string()) {
        const QString message = QString::fromStdString(map[panel_api::kMessage].template get<std::string>());
        if (!message.trimmed().isEmpty()) return message;
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> _messageFromBody(const nlohmann::json &body) {
    const auto map = _bodyAsMap(body);
    if (!map) return std::nullopt;
    return messageFromMap(*map);
}

std::optional<QString> _messageFromBody(const nlohmann::json &body, const QString &text) {
    const auto map = _bodyAsMap(body);
    if (!map) return std::nullopt;
    // The text keeps the panel's order of the "errors" members.
    const QByteArray utf8 = text.toUtf8();
    const auto ordered = platform::parseJson<nlohmann::ordered_json>(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (ordered && ordered->is_object()) return messageFromMap(*ordered);
    return messageFromMap(*map);
}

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
    if (offlineMode && f->kind == FailureKind::connectionError) return translate(QStringLiteral("network.offline_mode"));
    if (f->response)
        if (auto message = _messageFromBody(f->response->body, f->response->text)) return *message;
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

void setApiConfigOverrideForTesting(const QString &key, std::optional<QString> value) {
    configOverrides().insert(key, std::move(value));
}

void clearApiConfigOverridesForTesting() { configOverrides().clear(); }

void setAppVersionProviderForTesting(std::function<std::optional<QString>()> provider) {
    versionProvider() = std::move(provider);
}

void resetRequestStateForTesting() {
    resetDiscoveryStateForTesting();
    offlineMode = false;
    cachedUserAgent.reset();
    _apiClient.reset();
    _authToken.reset();
    _expiredToken.reset();
    _sessionExpiredNotified = false;
    _sessionConfirmation.reset();
    ++_confirmationGeneration;
}
