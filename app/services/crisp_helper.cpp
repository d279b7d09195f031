/*
 * Answers from the configuration whether the support chat exists and which host serves it, and
 * passes the opening and clearing of its pages to two callbacks kept here. Until those callbacks
 * are set, opening and resetting quietly do nothing. A chat with no website id counts as disabled,
 * so opening stops there too.
 */
#include "services/crisp_helper.h"

#include "config.h"
#include "services/app_logger.h"

#include <QUrl>

namespace {

// A function-local static is built on first use, so the setter works however early it is called.
CrispHelper::PageOpener &pageOpener() {
    static CrispHelper::PageOpener opener;
    return opener;
}

std::function<void()> &sessionClearer() {
    static std::function<void()> clearer;
    return clearer;
}

const QString kDefaultChatHost = QStringLiteral("go.crisp.chat");

} // namespace

std::optional<QString> CrispHelper::websiteId() {
    const auto id = config(QStringLiteral("crisp_id"));
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

bool CrispHelper::isEnabled() { return websiteId().has_value(); }

QString CrispHelper::chatHost() {
    const auto configured = config(QStringLiteral("crisp_host"));
    if (!configured || configured->isEmpty()) return kDefaultChatHost;
    // A host and an optional port, nothing else: no user, path, query or other scheme.
    const QUrl probe(QStringLiteral("https://") + *configured + QLatin1Char('/'), QUrl::StrictMode);
    // The authority comparison rejects whatever the parser dropped or rewrote, ignoring case
    // because QUrl lowercases hosts. For example, "host:8443" passes, while "host/x" yields the
    // path "/x/" and falls back.
    const bool plain = probe.isValid() && !probe.host().isEmpty() && probe.userInfo().isEmpty() &&
                       probe.path() == QLatin1String("/") && !probe.hasQuery() && !probe.hasFragment() &&
                       probe.authority().compare(*configured, Qt::CaseInsensitive) == 0;
    if (!plain) {
        appLogger().warning(QStringLiteral("[Chat] crisp_host is not a host name; the built-in chat host is used"));
        return kDefaultChatHost;
    }
    return *configured;
}

void CrispHelper::setPageOpener(PageOpener opener) { pageOpener() = std::move(opener); }

void CrispHelper::setSessionClearer(std::function<void()> clearer) { sessionClearer() = std::move(clearer); }

QCoro::Task<void> CrispHelper::open(QObject *context, std::shared_ptr<const SubscribeData> subscribe,
                                    platform::UrlOpener &browser) {
    const auto id = websiteId();
    // An empty std::function would throw when called, hence the test before the call.
    if (!id || !context || !pageOpener()) co_return;
    pageOpener()(context, *id, std::move(subscribe), browser);
}

QCoro::Task<void> CrispHelper::reset() {
    if (sessionClearer()) sessionClearer()();
    co_return;
}
