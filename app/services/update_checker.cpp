/*
 * Both checks take one path: fetch a JSON object from the custom address or the panel, pick out
 * this platform's version and address, compare with the running version, then hand over to the
 * installed sheet presenter. The fetchers turn their own failures into an empty result, and the
 * checks catch what is thrown after that; the automatic one stays silent where the manual one
 * shows a toast. The one-shot flag, the platform override and the presenter are shared by the
 * whole process, so the presenter has to be set before a check reaches its end.
 */
#include "services/update_checker.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/http_client.h"
#include "platform/localization.h"
#include "platform/url_opener.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/panel/account_service.h"
#include "services/panel/client_service.h"
#include "services/panel_api.h"
#include "services/request.h"
#include "services/toast.h"

#include <QPointer>
#include <QUrl>

#include <array>

namespace {

using nlohmann::json;
namespace http = platform::http;

const QString kLog = QStringLiteral("[UpdateChecker] ");

// The largest answer of a custom update address: a few members of text.
constexpr qint64 kMaxUpdateAnswerBytes = 1024 * 1024;

// A download address the application may hand to the browser.
bool isWebAddress(const QString &url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty() && platform::UrlOpener::isOpenable(parsed);
}

// Holds the one presenter that setSheetPresenter() writes and _showUpdateSheet() reads. Being a
// function-local static it is built, empty, on first use, so it does not depend on the order in
// which globals are initialised.
UpdateChecker::SheetPresenter &sheetPresenter() {
    static UpdateChecker::SheetPresenter presenter;
    return presenter;
}

} // namespace

// Set by the first check() and cleared by resetForTesting(); manualCheck() neither reads nor sets
// it.
bool UpdateChecker::_autoChecked = false;
std::optional<QString> UpdateChecker::platformForTesting;

// ---------------------------------------------------------------------------
// Versions

bool UpdateChecker::needsUpdate(const QString &current, const QString &target) {
    // Turns a version into three numbers: "1.2.3+45" gives {1, 2, 3} and "2.1" gives {2, 1, 0}. A
    // missing piece, or one that is not a plain integer, counts as 0.
    auto parts = [](const QString &text) {
        const QString core = text.section(QLatin1Char('+'), 0, 0);
        const QStringList pieces = core.split(QLatin1Char('.'));
        int out[3] = {0, 0, 0};
        for (int i = 0; i < 3 && i < pieces.size(); ++i) {
            bool ok = false;
            const int v = pieces[i].toInt(&ok);
            out[i] = ok ? v : 0;
        }
        return std::array<int, 3>{out[0], out[1], out[2]};
    };
    const auto a = parts(current);
    const auto b = parts(target);
    for (int i = 0; i < 3; ++i) {
        // The first differing piece decides, compared as a number: 1.10.0 is newer than 1.9.5
        // because 10 > 9, although as text it would sort lower.
        if (a[i] != b[i]) return b[i] > a[i];
    }
    // Versions that differ only after the "+" or from a fourth piece on count as equal, so they
    // bring no update.
    return false;
}

QString UpdateChecker::currentVersion() {
    const QString full = platform::AppPaths::version();
    return full.section(QLatin1Char('+'), 0, 0);
}

// An override holding empty text still wins over the build's name, which lets a test act as a
// build without updates.
QString UpdateChecker::platformName() {
    return platformForTesting ? *platformForTesting : QStringLiteral(QELM_UPDATE_PLATFORM);
}

// Absent and null members both come back as nullopt, while empty text is returned as it is, so
// callers test for both. The exception for any other type relies on both checks calling this
// inside their try blocks.
std::pair<std::optional<QString>, std::optional<QString>> UpdateChecker::_extractPlatformInfo(const json &map) {
    const QString platform = platformName();
    auto text = [&map, &platform](const char *suffix) -> std::optional<QString> {
        // Without a platform name the key would shrink to the bare suffix and could match a member
        // that belongs to no platform.
        if (platform.isEmpty() || !map.is_object()) return std::nullopt;
        const std::string key = platform.toStdString() + suffix;
        const auto it = map.find(key);
        if (it == map.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw std::runtime_error(key + " is not text");
        return QString::fromStdString(it->get<std::string>());
    };
    return {text(panel_api::kVersionSuffix), text(panel_api::kDownloadUrlSuffix)};
}

// ---------------------------------------------------------------------------
// Sources

QCoro::Task<std::optional<json>> UpdateChecker::_fetchVersionData(QString token) {
    const QString updateUrl = api_config::value(QStringLiteral("update_url")).value_or(QString());
    // A configured address replaces the panel altogether: when it fails, the panel is not asked
    // instead, and the token is not passed to it.
    if (!updateUrl.isEmpty()) {
        const QString secret = api_config::value(QStringLiteral("api_secret")).value_or(QString());
        co_return co_await _fetchFromCustomUrl(updateUrl, secret);
    }
    co_return co_await _fetchFromV2board(token);
}

QCoro::Task<std::optional<json>> UpdateChecker::_fetchFromV2board(QString token) {
    try {
        auto request = ClientService::fetchVersion(token);
        // Awaiting inside the try block is what brings a failure of the request to the handler
        // below; returning the task unawaited would let it escape to the caller.
        co_return co_await std::move(request);
    } catch (...) {
        appLogger().debug(kLog + QStringLiteral("v2board version check failed: ") +
                          platform::describeException(std::current_exception()));
        co_return std::nullopt;
    }
}

// The address and secret are taken by value so that the coroutine keeps its own copies while it is
// suspended.
QCoro::Task<std::optional<json>> UpdateChecker::_fetchFromCustomUrl(QString url, QString secret) {
    try {
        http::BaseOptions options;
        options.connectTimeout = platform::durations::updateCheckConnectTimeout();
        options.receiveTimeout = platform::durations::updateCheckReceiveTimeout();
        // Plain text is requested because the body may be encrypted; it is parsed as JSON only
        // after the decryption step below.
        options.responseType = http::ResponseType::plain;
        // A public document: it may move elsewhere, and the request carries no secret.
        options.redirects = http::RedirectPolicy::noLessSafe;
        options.maxBodyBytes = kMaxUpdateAnswerBytes;
        options.headers.set(QStringLiteral("User-Agent"), co_await api_config::userAgent());
        auto client = http::HttpClient::create(options);
        http::RequestOptions request = client->compose(QStringLiteral("GET"), url);
        const http::Response response = co_await client->fetch(request);
        if (response.status != 200) co_return std::nullopt;
        QString body = response.text;
        // Covers a response whose text is empty but whose body holds the content as a JSON string.
        if (body.isEmpty() && response.body.is_string()) body = QString::fromStdString(response.body.get<std::string>());
        appLogger().debug(kLog + QStringLiteral("raw response: ") + logformat::oneLine(body));
        if (!secret.isEmpty()) {
            body = CryptoHelper::decryptOrPassthrough(body, secret);
            appLogger().debug(kLog + QStringLiteral("decrypted: ") + logformat::oneLine(body));
        }
        const std::optional<json> parsed = http::parseJson(body);
        // Valid JSON that is not an object, such as a list, is treated like a failed fetch.
        if (parsed && parsed->is_object()) co_return *parsed;
        co_return std::nullopt;
    } catch (...) {
        appLogger().debug(kLog + QStringLiteral("custom update URL request failed: ") +
                          platform::describeException(std::current_exception()));
        co_return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Checks

QCoro::Task<void> UpdateChecker::check(QObject *context, QString token, platform::UrlOpener &browser) {
    if (_autoChecked) co_return;
    // Set before the first wait, so a second call made while the fetch is running returns at once.
    // A failed check uses up the attempt as well.
    _autoChecked = true;
    // A build without update keys has nothing to look for.
    if (platformName().isEmpty()) co_return;
    // Becomes null if the context is destroyed during a wait, where a raw pointer would dangle.
    QPointer<QObject> screen(context);
    try {
        const QString current = currentVersion();
        const std::optional<json> info = co_await _fetchVersionData(token);
        if (!info) co_return;
        const auto [latest, url] = _extractPlatformInfo(*info);
        if (!latest || latest->isEmpty() || !url || url->isEmpty()) co_return;
        appLogger().debug(kLog + QStringLiteral("current=") + current + QStringLiteral(", target=") + logformat::oneLine(*latest));
        if (!needsUpdate(current, *latest)) co_return;
        // An address the browser may not be given is no usable answer.
        if (!isWebAddress(*url)) co_return;
        // The screen may have closed during the fetch. Nothing suspends between this test and the
        // call below, so the pointer handed over is still valid.
        if (!screen) co_return;
        co_await _showUpdateSheet(screen.data(), current, *latest, *url, browser);
    } catch (...) {
        appLogger().debug(kLog + QStringLiteral("auto check failed: ") +
                          platform::describeException(std::current_exception()));
    }
}

// Can be run repeatedly and looks up the token itself. `browser` is held by reference across the
// waits, so it must outlive the task.
QCoro::Task<void> UpdateChecker::manualCheck(QObject *context, platform::UrlOpener &browser) {
    QPointer<QObject> screen(context);
    // Reads the pointer at the moment of each toast, so a context destroyed in the meantime is
    // passed as null.
    auto toast = [&screen](ToastKind kind, const QString &text) { AppToast::show(screen.data(), kind, text); };
    if (platformName().isEmpty()) {
        toast(ToastKind::info, translate(TR_KEY("update.check_failed")));
        co_return;
    }
    try {
        auto request = AccountService::fetchSubscribeMap();
        const std::optional<json> subscription = co_await std::move(request);
        if (!subscription) {
            toast(ToastKind::info, translate(TR_KEY("update.no_subscribe_info")));
            co_return;
        }
        QString token;
        // An absent or null token stays empty and gets the "no subscription" toast below; a token
        // of another type throws and ends in the retry toast.
        if (const auto it = subscription->find("token"); it != subscription->end() && !it->is_null()) {
            if (!it->is_string()) throw std::runtime_error("subscription token is not text");
            token = QString::fromStdString(it->get<std::string>());
        }
        if (token.isEmpty()) {
            toast(ToastKind::info, translate(TR_KEY("update.no_subscribe_info")));
            co_return;
        }
        const QString current = currentVersion();
        const std::optional<json> info = co_await _fetchVersionData(token);
        if (!info) {
            toast(ToastKind::info, translate(TR_KEY("update.check_failed")));
            co_return;
        }
        const auto [latest, url] = _extractPlatformInfo(*info);
        // An answer that names neither a version nor an address for this platform has no
        // update for it; one with only a part of them, or no usable address, says
        // nothing about being up to date.
        if (!latest && !url) {
            toast(ToastKind::info, translate(TR_KEY("update.no_platform_update")));
            co_return;
        }
        // Empty text passes the test above, since the optional holds a value, and is caught here.
        // The address is judged before the versions are compared, unlike in check().
        if (!latest || latest->isEmpty() || !url || url->isEmpty() || !isWebAddress(*url)) {
            toast(ToastKind::info, translate(TR_KEY("update.check_failed")));
            co_return;
        }
        appLogger().debug(kLog + QStringLiteral("current=") + current + QStringLiteral(", target=") + logformat::oneLine(*latest));
        if (!needsUpdate(current, *latest)) {
            toast(ToastKind::success, translate(TR_KEY("update.already_latest_v"), {current}));
            co_return;
        }
        if (!screen) co_return;
        co_await _showUpdateSheet(screen.data(), current, *latest, *url, browser);
    } catch (...) {
        appLogger().debug(kLog + QStringLiteral("manual check failed: ") +
                          platform::describeException(std::current_exception()));
        toast(ToastKind::error, translate(TR_KEY("update.check_retry")));
    }
}

// Replaces the earlier presenter. A coroutine lambda reads its captures from the stored function,
// so it must not be replaced while its sheet is open.
void UpdateChecker::setSheetPresenter(SheetPresenter presenter) { sheetPresenter() = std::move(presenter); }

QCoro::Task<void> UpdateChecker::_showUpdateSheet(QObject *context, QString current, QString latest, QString url,
                                                  platform::UrlOpener &browser) {
    if (!sheetPresenter()) co_return;
    co_await sheetPresenter()(context, current, latest, url, browser);
}

// Lets check() run again and drops the version and platform overrides; an installed presenter
// stays.
void UpdateChecker::resetForTesting() {
    _autoChecked = false;
    platform::AppPaths::setVersionForTesting(std::nullopt);
    platformForTesting.reset();
}
