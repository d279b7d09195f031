/*
 * Reads the panel's notices and keeps an empty list (a value with no entries) apart from data that
 * is no list.
 */
#include "services/panel/notice_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::optional<std::vector<Notice>>> NoticeService::fetchNotices() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kNoticeFetch));
    const json data = co_await std::move(call);
    if (!data.is_array()) co_return std::nullopt;
    co_return panel::recordsOf<Notice>(data);
}
