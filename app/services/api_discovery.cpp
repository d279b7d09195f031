// API base discovery and the route cache.
//
// Every candidate source (DNS TXT records read over DNS-over-HTTPS, candidate-list
// documents, the fallback base) starts at once; each candidate base is probed as soon
// as it is known and the first probe that succeeds wins. The winner and the panel's
// site configuration are kept, encrypted, as the route cache.

#include "services/api_discovery.h"
#include "services/startup_gate.h"

#include "config.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/durations.h"
#include "platform/json_text.h"
#include "preference_keys.h"
#include "services/api_config.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/local_cache.h"
#include "services/panel_api.h"
#include "services/panel_session.h"

#include <QCryptographicHash>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <chrono>

using namespace platform::http;

namespace {

PanelSession &session() { return PanelSession::instance(); }


// The one discovery run under way (with its generation, so a finished run clears only
// its own entry), and the end of the last run without a winner.
std::optional<platform::Deferred<std::optional<QString>>> g_probeInFlight;
// Raised when a run starts and by the reset for tests; a run whose number is no longer current
// leaves g_probeInFlight alone.
int g_probeGeneration = 0;
// Empty after a success, so the cooldown in discoverApiBase() applies only after a failed run.
std::optional<std::chrono::milliseconds> g_lastProbeFailureAt;

// The prefix is empty or ends in "/", so the two parts join without a separator.
QString probePath() { return api_config::prefix() + QString::fromLatin1(panel_api::kGuestCommConfig); }

// Cancelling is the normal end of the requests that lost the race, so callers keep it out of the
// log.
bool isCancel(const HttpFailure &f) { return f.kind == FailureKind::cancel; }

// Candidates are used only with an http or https address.
bool isWebAddress(const QString &base) {
    // Strict parsing rejects a malformed address where the tolerant mode would repair it. A bare
    // host name has no scheme and is refused; a scheme in capitals is accepted because it is
    // lowered first.
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// A discovery answer (a candidate list, a TXT record, a probe answer) in the API's
// password format. With API encryption configured only an answer that opens with the
// API secret counts: a plain one could come from anyone on the way, and a planted list or
// probe answer would win the route and receive the sign-in. Without it, an answer the
// secret opens is opened and any other is taken as it is.
std::optional<QString> openAnswer(const QString &text) {
    if (!api_config::encrypted()) return CryptoHelper::decryptOrPassthrough(text, api_config::secret());
    try {
        // A failed decryption becomes "no value", and each caller decides what that means: a list
        // or a probe answer fails as a whole, a TXT record is skipped.
        return CryptoHelper::decrypt(text, api_config::secret());
    } catch (...) {
        return std::nullopt;
    }
}

const char *const kNotEncrypted = "FormatException: the answer is not encrypted with the API secret";

// A client like the one every discovery request uses.
QCoro::Task<std::shared_ptr<HttpClient>> newProbeClient() {
    BaseOptions options;
    const QString userAgent = co_await api_config::userAgent();
    options.headers.set(QString::fromLatin1(panel_api::kHeaderUserAgent), userAgent);
    options.connectTimeout = platform::durations::discoveryTimeout();
    options.receiveTimeout = platform::durations::discoveryTimeout();
    // An encrypted answer is not JSON, so it must arrive as text; probeApi() and queryTxt() then
    // parse the string themselves.
    options.responseType = api_config::encrypted() ? ResponseType::plain : ResponseType::json;
    co_return HttpClient::create(std::move(options));
}

// ---- one discovery run ----

struct ProbeRun {
    std::shared_ptr<HttpClient> client;
    // Shared by all requests of the run, so one cancel() ends every one still waiting.
    CancelTokenPtr token = CancelToken::create();
    using Winner = std::optional<std::pair<nlohmann::json, QString>>;
    // Settled once, by the first successful probe or by settle() with an empty winner.
    platform::Deferred<Winner> result;
    // The same base named by several sources is probed once per run.
    QSet<QString> seen;
    int pendingSources = 0;
    int pendingProbes = 0;
    // Stays false while sources are still being added; without it, a source that ends at once
    // could bring both counters to zero and close the run before the fallback is tried.
    bool setupDone = false;

    bool decided() const { return result.isSettled(); }
    void settle() {
        // The run fails only when no source can add a candidate and no probe can still succeed.
        // With two empty sources and no fallback, the second one to end brings the counters to 0
        // and 0 and resolves it without a winner.
        if (setupDone && pendingSources == 0 && pendingProbes == 0 && !decided()) result.resolve(Winner());
    }
};
using RunPtr = std::shared_ptr<ProbeRun>;

// Returns the panel's site configuration, or nothing if the base does not answer as a panel. HTTP
// failures and standard exceptions are logged and turned into "nothing", so one bad candidate does
// not disturb the race.
QCoro::Task<std::optional<nlohmann::json>> probeApi(std::shared_ptr<HttpClient> client, QString base,
                                                     CancelTokenPtr cancelToken) {
    const QString address = base + QLatin1Char('/') + probePath();
    appLogger().info(QStringLiteral("[API] probing: ") + logformat::oneLine(address));
    std::optional<QString> failureText;
    std::optional<nlohmann::json> result;
    try {
        RequestOptions o = client->compose(QStringLiteral("GET"), address);
        o.cancelToken = cancelToken;
        const Response response = co_await client->fetch(std::move(o));
        if (response.status != 200) co_return std::nullopt;
        nlohmann::json body = response.body;
        // The body is a string when the client asked for plain text; an already parsed body skips
        // this step.
        if (body.is_string()) {
            QString text = QString::fromStdString(body.get<std::string>());
            if (api_config::encrypted()) {
                const std::optional<QString> opened = openAnswer(text);
                // Thrown to reach the handler below, which gives it the same log line as any other
                // failure.
                if (!opened) throw std::runtime_error(kNotEncrypted);
                text = *opened;
            }
            auto parsed = parseJson(text);
            if (!parsed) throw std::runtime_error("FormatException: the answer is not JSON");
            body = std::move(*parsed);
        }
        if (!body.is_object()) co_return std::nullopt;
        // An answer of the form {"data": {...}} yields the inner object; any other object is taken
        // whole.
        if (body.contains(panel_api::kData) && body[panel_api::kData].is_object()) result = body[panel_api::kData];
        else result = body;
    } catch (const HttpFailure &f) {
        if (!isCancel(f)) failureText = platform::describeException(f);
    } catch (const std::exception &e) {
        failureText = platform::describeException(e);
    }
    if (failureText) appLogger().error(QStringLiteral("[API] probe failed (") + logformat::oneLine(base) + QStringLiteral("): ") + *failureText);
    co_return result;
}

// Every failure handled here ends in an empty list, which to runSource() is simply a source with
// no candidates.
QCoro::Task<QStringList> fetchCandidates(std::shared_ptr<HttpClient> client, QString address, CancelTokenPtr cancelToken) {
    appLogger().info(QStringLiteral("[API] fetching candidate list: ") + address);
    std::optional<QString> failureText;
    try {
        RequestOptions o = client->compose(QStringLiteral("GET"), address);
        o.responseType = ResponseType::plain;
        // A candidate list is a public document (often on object storage that
        // redirects); the request carries nothing secret.
        o.redirects = RedirectPolicy::noLessSafe;
        o.cancelToken = cancelToken;
        const Response response = co_await client->fetch(std::move(o));
        if (response.status != 200) co_return QStringList();
        const QString raw = platform::jsonTextForm(response.body).trimmed();
        appLogger().debug(QStringLiteral("[API] OSS raw response: ") + logformat::oneLine(raw));
        const std::optional<QString> opened = openAnswer(raw);
        if (!opened) throw std::runtime_error(kNotEncrypted);
        QStringList list = parseUrlList(*opened);
        appLogger().info(QStringLiteral("[API] candidates: ") + QString::number(list.size()));
        co_return list;
    } catch (const HttpFailure &f) {
        if (!isCancel(f)) failureText = platform::describeException(f);
    } catch (const std::exception &e) {
        failureText = platform::describeException(e);
    }
    if (failureText) appLogger().error(QStringLiteral("[API] fetch candidate list failed: ") + *failureText);
    co_return QStringList();
}

// Asks one resolver for the TXT records of one name and joins the candidates of all records it can
// open. A failure is logged at debug level only, since other resolvers may still answer.
QCoro::Task<QStringList> queryTxt(std::shared_ptr<HttpClient> client, QString resolver, QString name,
                                   CancelTokenPtr cancelToken) {
    std::optional<QString> failureText;
    QStringList result;
    try {
        RequestOptions o = client->compose(QStringLiteral("GET"), resolver);
        o.query = {{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("TXT")}};
        o.headers.set(QStringLiteral("Accept"), QStringLiteral("application/dns-json"));
        o.cancelToken = cancelToken;
        const Response response = co_await client->fetch(std::move(o));
        if (response.status != 200) co_return QStringList();
        nlohmann::json body = response.body;
        // With API encryption on, the client delivers text here too, although a resolver's own
        // JSON is not encrypted; only the record data is.
        if (body.is_string()) {
            auto parsed = parseJson(QString::fromStdString(body.get<std::string>()));
            if (!parsed) throw std::runtime_error("FormatException: the answer is not JSON");
            body = std::move(*parsed);
        }
        if (!body.is_object()) co_return QStringList();
        if (!body.contains("Answer") || !body["Answer"].is_array() || body["Answer"].empty()) co_return QStringList();
        for (const auto &element : body["Answer"]) {
            // Elements without a text value are passed over, so one odd entry does not lose the
            // others.
            if (!element.is_object() || !element.contains("data") || !element["data"].is_string()) continue;
            QString data = QString::fromStdString(element["data"].get<std::string>()).trimmed();
            // Resolvers may give the text in quotation marks. Each turn removes one outer pair,
            // and the size test keeps a lone quotation mark from counting as both ends.
            while (data.size() >= 2 && data.startsWith(QLatin1Char('"')) && data.endsWith(QLatin1Char('"')))
                data = data.mid(1, data.size() - 2);
            data = data.trimmed();
            // A record that is not sealed does not count; the others still may.
            if (const std::optional<QString> opened = openAnswer(data)) result += parseUrlList(*opened);
        }
    } catch (const HttpFailure &f) {
        if (!isCancel(f)) failureText = platform::describeException(f);
    } catch (const std::exception &e) {
        failureText = platform::describeException(e);
    }
    if (failureText)
        appLogger().debug(QStringLiteral("[API] DoH query failed (") + resolver + QStringLiteral("): ") + *failureText);
    co_return result;
}

// One DNS name over the resolvers, started one stagger apart; the first non-empty
// answer wins and the resolvers not yet started are not asked.
struct TxtLookup {
    platform::Deferred<QStringList> result;
    // Resolvers that have not yet come back empty; at zero the lookup ends without candidates.
    int remaining = 0;
    // The context object of the staggered timers: destroying it cancels those not yet fired.
    std::unique_ptr<QObject> timers = std::make_unique<QObject>();

    // Only the first call has an effect. The context object is released with deleteLater() because
    // this can run inside a callback of one of its own timers, where deleting it directly would be
    // unsafe.
    void finish(const QStringList &list) {
        if (result.isSettled()) return;
        // Pending timers die with their context object.
        if (timers) timers.release()->deleteLater();
        result.resolve(list);
    }
};

// An empty answer only lowers the count. With five resolvers, four empty answers leave the lookup
// waiting, and the fifth ends it with an empty list.
QCoro::Task<void> txtAttempt(std::shared_ptr<TxtLookup> lookup, std::shared_ptr<HttpClient> client, QString resolver,
                             QString name, CancelTokenPtr token) {
    const QStringList list = co_await queryTxt(client, resolver, name, token);
    if (!list.isEmpty()) {
        if (!lookup->result.isSettled())
            appLogger().info(QStringLiteral("[API] DNS TXT candidates: ") + QString::number(list.size()));
        lookup->finish(list);
        co_return;
    }
    if (--lookup->remaining <= 0) lookup->finish({});
}

QCoro::Task<QStringList> fetchTxtCandidates(std::shared_ptr<HttpClient> client, QString name, CancelTokenPtr cancelToken) {
    appLogger().info(QStringLiteral("[API] DNS TXT query: ") + name);
    const QStringList resolvers = dohResolvers();
    // With no resolver no attempt would ever call finish(), and the await below would not return.
    if (resolvers.isEmpty()) co_return QStringList();
    auto lookup = std::make_shared<TxtLookup>();
    lookup->remaining = int(resolvers.size());
    // Ends the wait when another candidate wins the run, even if some resolvers have not been
    // started.
    const int cancelId = cancelToken->onCancel([lookup] { lookup->finish({}); });
    // Resolver i starts after i staggers: 0, 1, 2 and so on. The test for a settled lookup comes
    // before each use of the timers, which finish() has released by then.
    for (int i = 0; i < resolvers.size() && !lookup->result.isSettled(); ++i) {
        const QString resolver = resolvers[i];
        platform::singleShot(platform::durations::dohResolverStagger() * i, lookup->timers.get(),
                             [lookup, client, resolver, name, cancelToken] {
                                 // Tested again when the timer fires, as the lookup may have ended
                                 // since it was set.
                                 if (lookup->result.isSettled() || cancelToken->isCancelled()) {
                                     lookup->finish({});
                                     return;
                                 }
                                 txtAttempt(lookup, client, resolver, name, cancelToken);
                             });
    }
    QStringList list = co_await lookup->result;
    // The listener holds the lookup, so removing it lets the lookup go before the token does.
    cancelToken->removeListener(cancelId);
    co_return list;
}

QCoro::Task<void> probeOne(RunPtr run, QString base) {
    // A probe posted before the decision but run after it sends no request; it still has to lower
    // the counter below.
    if (!run->decided()) {
        auto map = co_await probeApi(run->client, base, run->token);
        // Decided is tested again after the await, because another probe may have won meanwhile
        // and the result can be resolved only once.
        if (map && !run->decided()) run->result.resolve(ProbeRun::Winner(std::make_pair(std::move(*map), base)));
    }
    --run->pendingProbes;
    run->settle();
}

// Marks and counts the base at once but posts the probe for later. The count must not wait for the
// probe, or settle() could find no pending work and end the run too early.
void raceBase(const RunPtr &run, const QString &base) {
    if (run->decided() || run->seen.contains(base)) return;
    if (!isWebAddress(base)) {
        appLogger().debug(QStringLiteral("[API] candidate skipped (not http or https): ") + logformat::oneLine(base));
        return;
    }
    run->seen.insert(base);
    ++run->pendingProbes;
    platform::post([run, base] { platform::spawn(probeOne(run, base), QStringLiteral("[API] probe")); });
}

// Takes its arguments by value, so the run lives as long as any source or probe needs it. An
// exception from a source counts as an empty list.
QCoro::Task<void> runSource(RunPtr run, QCoro::Task<QStringList> source) {
    QStringList list;
    try {
        list = co_await std::move(source);
    } catch (...) {
    }
    // The candidates are counted before the source is signed off. If the last source brings two,
    // pendingProbes is 2 when pendingSources reaches 0, and the run stays open.
    for (const QString &base : list) raceBase(run, base);
    --run->pendingSources;
    run->settle();
}

void addSource(const RunPtr &run, QCoro::Task<QStringList> source) {
    // Counted before the start, because a source that needs no wait can finish and lower the
    // counter within the next call.
    ++run->pendingSources;
    platform::spawn(runSource(run, std::move(source)), QStringLiteral("[API] candidate source"));
}

// Saves run one after another, each sealing its text on a worker thread once the
// start's first frame is on screen (startup_gate), so that the first screen never waits
// for the encryption nor shares the machine with it (nor with the first use of the
// random source); routeCacheSaved() awaits the last one, as the exit does.
platform::SerialQueue &routeCacheQueue() {
    static platform::SerialQueue queue;
    return queue;
}
// Holds the latest save only; as the queue is serial, its end means the earlier ones have ended
// too.
std::optional<platform::Deferred<void>> g_routeCacheSaving;

QCoro::Task<void> sealAndStoreRouteCache(QString plain) {
    // Not before the first frame of the start.
    co_await startup_gate::passed();
    std::optional<QString> failure;
    try {
        const QString key = co_await localCacheKey();
        const QString sealed = co_await CryptoHelper::encryptLocalAsync(plain, key);
        // A refused write is treated like an exception: it is logged, and the caller is not told.
        if (!prefs::apiRouteCache.set(sealed)) failure = QStringLiteral("the preference store refused the value");
    } catch (const std::exception &e) {
        failure = platform::describeException(e);
    }
    if (failure) appLogger().warning(QStringLiteral("[API] save route cache failed: ") + *failure);
}

// The record is taken now; it is sealed and stored in the background.
void saveRouteCache() {
    // Without a base there is no route to keep, and the stored record stays as it is.
    const std::optional<QString> apiBase = session().apiBase();
    if (!apiBase) return;
    QString plain;
    try {
        nlohmann::ordered_json record;
        record["v"] = 1;
        // Lets restoreApiRoute() recognise a record made under other API settings.
        record["fp"] = apiSourceFingerprint().toStdString();
        record["base"] = apiBase->toStdString();
        // Going through text turns the configuration into the ordered type of the record, as a
        // copy that later changes do not touch.
        record["site"] = nlohmann::ordered_json::parse(remoteConfig().dump());
        // The replace handler swaps invalid UTF-8 for a replacement character; the default one
        // would throw and lose the save.
        plain = QString::fromStdString(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception &e) {
        appLogger().warning(QStringLiteral("[API] save route cache failed: ") + platform::describeException(e));
        return;
    }
    // The text is captured by value because this function returns before the save runs. The lambda
    // is no coroutine itself: it hands the text to one that takes its own copy, so the task does
    // not depend on the captures staying alive.
    g_routeCacheSaving = platform::share(
        routeCacheQueue().enqueue<void>([plain]() -> QCoro::Task<void> { return sealAndStoreRouteCache(plain); }));
}

// One complete run: start all sources, wait for the first winner, cancel the rest, then record the
// outcome. Call it through discoverApiBase(), which keeps two runs from overlapping.
QCoro::Task<std::optional<QString>> runProbe() {
    auto run = std::make_shared<ProbeRun>();
    run->client = co_await newProbeClient();

    for (const QString &name : splitConfigList(api_config::value(QStringLiteral("dns_api_list"))))
        addSource(run, fetchTxtCandidates(run->client, name, run->token));
    for (const QString &address : splitConfigList(api_config::value(QStringLiteral("oss_api_list"))))
        addSource(run, fetchCandidates(run->client, address, run->token));
    const QString fallback = api_config::value(QStringLiteral("fallback_api")).value_or(QString());
    // The fallback needs no list to be fetched, so it joins the race directly and has no
    // precedence over the others.
    if (!fallback.trimmed().isEmpty()) raceBase(run, normalizeUrl(fallback));
    run->setupDone = true;
    // Covers the case in which nothing is pending any more, for example when no source is
    // configured; no later event would then settle the run.
    run->settle();

    const ProbeRun::Winner winner = co_await run->result;
    run->token->cancel();
    // Late probes do not miss it: probeOne() uses the run's client only while the run is
    // undecided, and requests under way hold their own pointer.
    run->client.reset();

    if (!winner) {
        // Starts the cooldown that makes unforced calls give up at once.
        g_lastProbeFailureAt = platform::now();
        appLogger().info(QStringLiteral("[API] all candidates unavailable"));
        co_return std::nullopt;
    }
    g_lastProbeFailureAt.reset();
    // The configuration and the base must both be in place before saveRouteCache(), which reads
    // them back to build its record.
    updateRemoteConfig(winner->first);
    const QString base = winner->second;
    if (session().apiBase() != base) appLogger().info(QStringLiteral("[API] activated: ") + logformat::oneLine(base));
    session().setApiBase(base);
    saveRouteCache();
    co_return std::optional<QString>(base);
}

// Clears the shared entry when the run ends. If a reset or a newer run has changed the generation,
// the entry belongs to someone else and is kept.
QCoro::Task<std::optional<QString>> runAndClear(int generation) {
    std::optional<QString> result = co_await runProbe();
    if (g_probeGeneration == generation) g_probeInFlight.reset();
    co_return result;
}

} // namespace

// ---- pure helpers ----

QString normalizeUrl(const QString &text) {
    // probeApi() adds its own "/", so none may remain at the end. It also makes a base written
    // with and without the slash count as one in the run's seen set.
    QString t = text.trimmed();
    while (t.endsWith(QLatin1Char('/'))) t.chop(1);
    return t;
}

bool apiSourcesConfigured() {
    // Uses the same splitting as the run itself, so a value such as " , " counts as not
    // configured.
    return !splitConfigList(api_config::value(QStringLiteral("dns_api_list"))).isEmpty() ||
           !splitConfigList(api_config::value(QStringLiteral("oss_api_list"))).isEmpty() ||
           !api_config::value(QStringLiteral("fallback_api")).value_or(QString()).trimmed().isEmpty();
}

// Unset gives an empty list, and blank pieces are dropped: " a, ,b " gives "a" and "b".
QStringList splitConfigList(const std::optional<QString> &text) {
    QStringList out;
    for (const QString &piece : text.value_or(QString()).split(QLatin1Char(','))) {
        const QString t = piece.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QStringList parseUrlList(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    // A JSON array is tried first: ["a/", 5, ""] gives just "a". Text that is not JSON, or is JSON
    // but not an array, is split as plain text below.
    if (auto parsed = parseJson(t); parsed && parsed->is_array()) {
        QStringList out;
        for (const auto &element : *parsed) {
            if (!element.is_string()) continue;
            const QString s = QString::fromStdString(element.get<std::string>()).trimmed();
            if (!s.isEmpty()) out << normalizeUrl(s);
        }
        return out;
    }
    // A run of commas and line breaks is one separator, so Windows line ends leave no empty piece
    // between lines.
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]+"));
    QStringList out;
    for (const QString &piece : t.split(separators)) {
        const QString s = piece.trimmed();
        if (!s.isEmpty()) out << normalizeUrl(s);
    }
    return out;
}

QStringList dohResolvers() {
    // The built-in resolvers apply only when the key is unset. A key set to an empty text gives an
    // empty list, which turns the TXT lookup off.
    if (const auto configured = api_config::value(QStringLiteral("doh_resolvers"))) return splitConfigList(configured);
    return {
        QStringLiteral("https://cloudflare-dns.com/dns-query"),
        QStringLiteral("https://dns.google/resolve"),
        QStringLiteral("https://dns.alidns.com/resolve"),
        QStringLiteral("https://dns.quad9.net:5053/dns-query"),
        QStringLiteral("https://dns.adguard-dns.com/resolve"),
    };
}

QString apiSourceFingerprint() {
    // A JSON array keeps the borders between values: "ab" and "" hash differently from "a" and
    // "b", which plain joining would not ensure. Unset and empty count as equal. Changing the keys
    // or their order makes every stored route look foreign.
    nlohmann::json list = nlohmann::json::array();
    for (const char *key : {"dns_api_list", "oss_api_list", "fallback_api", "api_prefix", "api_encrypt", "api_secret"})
        list.push_back(api_config::value(QString::fromLatin1(key)).value_or(QString()).toStdString());
    const std::string compact = list.dump();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(compact), QCryptographicHash::Sha256).toHex());
}

// ---- discovery ----

QCoro::Task<std::optional<QString>> discoverApiBase(bool force) {
    // A caller that comes during a run shares its result, even with force. The entry is copied
    // because runAndClear() resets the shared one while this caller waits.
    if (g_probeInFlight) {
        auto running = *g_probeInFlight;
        std::optional<QString> result = co_await running;
        co_return result;
    }
    // Soon after a failed run the answer is "none" without any request; force skips this wait.
    if (!force && g_lastProbeFailureAt &&
        platform::now() - *g_lastProbeFailureAt < platform::durations::apiProbeCooldown())
        co_return std::nullopt;
    const int generation = ++g_probeGeneration;
    auto run = platform::share(runAndClear(generation));
    // A run that is already over has done its clearing, so storing it now would leave a finished
    // entry that every later call would join.
    if (!run.isSettled()) g_probeInFlight = run;
    std::optional<QString> result = co_await run;
    co_return result;
}

// Forces a run in spite of the cooldown. Finding a base ends offline mode; finding none leaves the
// flag as it was.
QCoro::Task<std::optional<QString>> initApi() {
    std::optional<QString> base = co_await discoverApiBase(true);
    if (base) {
        if (session().offline()) appLogger().info(QStringLiteral("[API] back online, leaving offline mode"));
        session().setOffline(false);
    }
    co_return base;
}

// Puts the stored base and site configuration in place without asking the network. It does not
// check that the base still answers; refreshSiteConfig() does that.
QCoro::Task<bool> restoreApiRoute() {
    const auto stored = prefs::apiRouteCache.read();
    if (!stored) co_return false;
    std::optional<QString> failure;
    bool discard = false;
    try {
        const QString key = co_await localCacheKey();
        const QString plain = CryptoHelper::decryptLocal(*stored, key);
        auto record = parseJson(plain);
        if (!record) throw std::runtime_error("FormatException: the route cache is not JSON");
        // Each type is tested before its value is read, since reading a wrong type would throw.
        // The fingerprint must match the present settings, and the address passes the same test as
        // a fresh candidate.
        const bool usable = record->is_object() && record->contains("base") && (*record)["base"].is_string() &&
                            !(*record)["base"].get<std::string>().empty() && record->contains("fp") &&
                            (*record)["fp"].is_string() &&
                            QString::fromStdString((*record)["fp"].get<std::string>()) == apiSourceFingerprint() &&
                            isWebAddress(QString::fromStdString((*record)["base"].get<std::string>()));
        if (usable) {
            if ((*record).contains("site") && (*record)["site"].is_object()) updateRemoteConfig((*record)["site"]);
            // A base that was set already, for instance while the key was awaited, is not replaced
            // by the older one.
            if (!session().apiBase()) session().setApiBase(QString::fromStdString((*record)["base"].get<std::string>()));
            appLogger().info(QStringLiteral("[API] restored cached route: ") + logformat::oneLine(*session().apiBase()));
            co_return true;
        }
        // Reached by a record that can be read but not used, which is removed below. One that
        // could not be opened counts as a failure and stays stored.
        discard = true;
    } catch (const std::exception &e) {
        failure = platform::describeException(e);
    }
    if (failure) {
        appLogger().warning(QStringLiteral("[API] restore cached route failed: ") + *failure);
        co_return false;
    }
    if (discard) {
        appLogger().info(QStringLiteral("[API] cached route discarded (API source changed)"));
        prefs::apiRouteCache.remove();
    }
    co_return false;
}

// Returns true when the site configuration was renewed, either from the present base or by a
// discovery run. Offline mode answers false without a request.
QCoro::Task<bool> refreshSiteConfig() {
    if (session().offline()) co_return false;
    // Without a base there is nothing to refresh, and a discovery run fetches the configuration
    // along with the base. It is not forced, so the cooldown holds.
    if (!session().apiBase()) {
        const std::optional<QString> found = co_await discoverApiBase(false);
        co_return found.has_value();
    }
    // The run under way updates the configuration itself, so asking the present base as well would
    // be a second request for the same thing.
    if (g_probeInFlight) {
        auto running = *g_probeInFlight;
        const std::optional<QString> found = co_await running;
        co_return found.has_value();
    }
    // Copied, because the session's base may change during the awaits below.
    const QString base = *session().apiBase();
    std::optional<nlohmann::json> site;
    {
        auto client = co_await newProbeClient();
        // No cancel token: this single probe is not part of a race, so there is nobody to cancel
        // it.
        site = co_await probeApi(client, base, nullptr);
    }
    if (!site) {
        appLogger().warning(QStringLiteral("[API] cached route ") + logformat::oneLine(base) + QStringLiteral(" is down, re-probing"));
        // The old base stays set while the sources are asked again; runProbe() replaces it only
        // when it has a winner.
        const std::optional<QString> found = co_await discoverApiBase(false);
        co_return found.has_value();
    }
    updateRemoteConfig(*site);
    // Stores the new configuration with the unchanged base, so the next start restores the fresher
    // values.
    saveRouteCache();
    co_return true;
}

// Returns at once if nothing was ever saved. The handle is copied, so a save that starts during
// the wait replaces the shared one without affecting this caller.
QCoro::Task<void> routeCacheSaved() {
    if (!g_routeCacheSaving) co_return;
    platform::Deferred<void> saving = *g_routeCacheSaving;
    co_await saving;
}

// Does not stop a run under way; raising the generation keeps that run from clearing the entry of
// one started after the reset.
void resetDiscoveryForTesting() {
    g_probeInFlight.reset();
    ++g_probeGeneration;
    g_lastProbeFailureAt.reset();
}
