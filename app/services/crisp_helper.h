#pragma once
// Whether the live support chat is available, and opening its page.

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
    // Opens the chat page over the screen of `context` (when the chat is enabled and
    // `context` still exists); does not wait for the page to close.
    static QCoro::Task<void> open(QObject *context, std::shared_ptr<const SubscribeData> subscribe = nullptr);
    // Completes at once; nothing is kept between chats.
    static QCoro::Task<void> reset();

    // What opens the chat page for a website id; the application sets it once at start.
    // Without one, open does nothing.
    using PageOpener =
        std::function<void(QObject *context, QString websiteId, std::shared_ptr<const SubscribeData> subscribe)>;
    static void setPageOpener(PageOpener opener);
};
