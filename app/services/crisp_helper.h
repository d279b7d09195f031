#pragma once
// Whether the live support chat is available, and opening its page.

#include "platform/url_opener.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QObject;
struct SubscribeData;

class CrispHelper {
public:
    // The chat's website id from the built-in configuration ("crisp_id"), when set.
    static std::optional<QString> websiteId();
    static bool isEnabled();
    // The chat service's host ("crisp_host", with a port when it is not 443), reached
    // over https only; the built-in host when the setting is absent or not a plain host.
    static QString chatHost();
    // Opens the chat page over the screen of `context` (when the chat is enabled and
    // `context` still exists); does not wait for the page to close. Links that leave
    // the chat go to `browser`.
    static QCoro::Task<void> open(QObject *context, std::shared_ptr<const SubscribeData> subscribe = nullptr,
                                  platform::UrlOpener &browser = platform::UrlOpener::desktop());
    // The session ended: open chat pages forget their cookies and stored data (a page
    // keeps nothing once it is closed).
    static QCoro::Task<void> reset();

    // What opens the chat page for a website id; the application sets it once at start.
    // Without one, open does nothing.
    using PageOpener = std::function<void(QObject *context, QString websiteId,
                                          std::shared_ptr<const SubscribeData> subscribe, platform::UrlOpener &browser)>;
    static void setPageOpener(PageOpener opener);
    // What clears the open chat pages at the end of a session; set with the opener.
    static void setSessionClearer(std::function<void()> clearer);
};
