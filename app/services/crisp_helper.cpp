#include "services/crisp_helper.h"

#include "config.h"
#include "platform/navigation.h"
#include "screens/dash/settings/crisp_chat_page.h"

#include <QPointer>

std::optional<QString> CrispHelper::websiteId() {
    const auto id = config(QStringLiteral("crisp_id"));
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

bool CrispHelper::isEnabled() { return websiteId().has_value(); }

QCoro::Task<void> CrispHelper::open(QWidget *context, std::shared_ptr<const SubscribeData> subscribe) {
    const auto id = websiteId();
    if (!id || !context) co_return;
    auto *nav = platform::Navigator::of(context);
    if (!nav) co_return;
    nav->push(new CrispChatPage(*id, std::move(subscribe)));
}

QCoro::Task<void> CrispHelper::reset() { co_return; }
