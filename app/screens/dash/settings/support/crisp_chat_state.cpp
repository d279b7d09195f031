/*
 * Builds the chat address once, then answers the page's questions about loads and navigation.
 * Every check of where a page belongs compares it with that address, so the configured host and
 * port are the one reference for what stays in the view and what may receive the user's figures.
 * Deciding that an address is external and spending the user's action are separate calls: the
 * caller asks navigation or newWindow first and takeUserAction only after an external answer.
 */
#include "screens/dash/settings/support/crisp_chat_state.h"

#include "models/traffic_utils.h"
#include "models/user_subscribe.h"
#include "platform/clock.h"
#include "platform/durations.h"
#include "platform/url_opener.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

CrispChatState::CrispChatState(QString websiteId, QString chatHost, std::shared_ptr<const SubscribeData> subscribe,
                               QObject *parent)
    : QObject(parent), m_subscribe(std::move(subscribe)) {
    m_url = QUrl(QStringLiteral("https://") + chatHost + QStringLiteral("/chat/embed/"));
    QUrlQuery query;
    auto add = [&query](const QString &key, const QString &value) {
        // addQueryItem expects text that is already percent-encoded, so a value with a percent
        // sign of its own must be encoded first. The encoded bytes are plain ASCII, so the Latin-1
        // conversion loses nothing.
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("website_id"), websiteId);
    // The chat's own texts are always Chinese, whatever the application shows.
    add(QStringLiteral("locale"), QStringLiteral("zh"));
    if (m_subscribe && !m_subscribe->email.isEmpty()) add(QStringLiteral("user_email"), m_subscribe->email);
    m_url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
}

QString CrispChatState::metadataJs() const {
    if (!m_subscribe) return QString();
    const SubscribeData &s = *m_subscribe;
    nlohmann::json pairs = nlohmann::json::array();
    // Each entry is a key and text pair; plan, expire and reset are left out when the subscription
    // has no value for them.
    auto pair = [&pairs](const char *key, const QString &value) { pairs.push_back(nlohmann::json::array({key, value.toStdString()})); };
    if (s.plan) pair("plan", s.plan->name);
    pair("total", formatTraffic(s.transferEnable));
    pair("remain", formatTraffic(s.remainingTraffic()));
    pair("used", formatTraffic(s.u + s.d));
    if (const auto expire = s.expiredAtFormatted()) pair("expire", *expire);
    if (s.resetDay) pair("reset", QString::number(*s.resetDay) + QStringLiteral(" 天后"));
    // ASCII-only JSON: quotes, backslashes, line breaks and the line separators that
    // end a script line are all escaped, so a value can never leave its string.
    const QString data = QString::fromStdString(pairs.dump(-1, ' ', true));
    // The counter rises before each try: tries 1 to 20 leave the timer running, and the 21st,
    // about 10.5 seconds in, stops it even if the chat object is still absent.
    return QStringLiteral("(function(){var n=0;var data=") + data +
           QStringLiteral(";var t=setInterval(function(){n+=1;"
                          "if(typeof $crisp!=='undefined'&&$crisp&&typeof $crisp.push==='function')"
                          "{$crisp.push(['set','session:data',[data]]);clearInterval(t);}"
                          "else if(n>20){clearInterval(t);}},500);})();");
}

QString CrispChatState::pageFinished(const QUrl &pageUrl) {
    // Only the first finished load emits changed, but the script is returned for each load of the
    // chat, since a reloaded page has lost the data.
    if (m_loading) {
        m_loading = false;
        emit changed();
    }
    return isChatOrigin(pageUrl) ? metadataJs() : QString();
}

bool CrispChatState::isChatOrigin(const QUrl &url) const {
    // A missing port counts as 443, so an address with :443 and one without a port match, while
    // :8443 matches only a chat configured on that port.
    return url.scheme() == QLatin1String("https") && url.host().compare(m_url.host(), Qt::CaseInsensitive) == 0 &&
           url.port(443) == m_url.port(443);
}

CrispChatState::Navigation CrispChatState::navigation(const QUrl &target, bool mainFrame, bool linkClicked) const {
    if (isChatOrigin(target)) return Navigation::allow;
    // A frame's empty document carries nothing and leaves the chat's origin alone.
    if (!mainFrame && target.scheme() == QLatin1String("about")) return Navigation::allow;
    // A frame that loads another site without a click fails this test and is refused, so embedded
    // content cannot open the browser.
    if ((mainFrame || linkClicked) && platform::UrlOpener::isOpenable(target)) return Navigation::external;
    return Navigation::refuse;
}

void CrispChatState::userActed() { m_userAction = platform::now(); }

bool CrispChatState::takeUserAction() {
    const bool fresh = m_userAction && platform::now() - *m_userAction <= platform::durations::chatUserActionWindow();
    // The action is dropped even when it was too old, so a second call gives false until userActed
    // runs again.
    m_userAction.reset();
    return fresh;
}

CrispChatState::Navigation CrispChatState::newWindow(const QUrl &target) const {
    return platform::UrlOpener::isOpenable(target) ? Navigation::external : Navigation::refuse;
}
