#pragma once
// Whether the live support chat is available, and opening its page.

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

struct SubscribeData;

class CrispHelper {
public:
    // The chat's website id from the built-in configuration ("crisp_id"), when set.
    static std::optional<QString> websiteId();
    static bool isEnabled();
    // Pushes the chat page onto the navigator of `context` (when the chat is enabled
    // and `context` still shows); does not wait for the page to close.
    static QCoro::Task<void> open(QWidget *context, std::shared_ptr<const SubscribeData> subscribe = nullptr);
    // Completes at once; nothing is kept between chats.
    static QCoro::Task<void> reset();
};
