/*
 * Reads and changes the signed-in account through panel::getData and panel::postData.
 * fetchSubscribe builds its record from fetchSubscribeMap, so both share one request and one type
 * check. Nothing is cached here: each call asks the panel again.
 */
#include "services/panel/account_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::optional<json>> AccountService::fetchSubscribeMap() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kGetSubscribe));
    const json data = co_await std::move(call);
    // A null or a list ends here too, so callers that get a value can look up members in it.
    if (!data.is_object()) co_return std::nullopt;
    co_return data;
}

QCoro::Task<std::optional<SubscribeData>> AccountService::fetchSubscribe() {
    auto call = fetchSubscribeMap();
    const std::optional<json> data = co_await std::move(call);
    if (!data) co_return std::nullopt;
    co_return SubscribeData::fromJson(*data);
}

QCoro::Task<std::optional<UserInfo>> AccountService::fetchUserInfo() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kUserInfo));
    const json data = co_await std::move(call);
    if (!data.is_object()) co_return std::nullopt;
    co_return UserInfo::fromJson(data);
}

QCoro::Task<void> AccountService::setAutoRenewal(bool on) {
    // The conditional yields an int, so the body carries a number; passing the bool itself would
    // write true or false.
    json body = {{"auto_renewal", on ? 1 : 0}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kUserUpdate), std::move(body));
    co_await std::move(call);
}

QCoro::Task<void> AccountService::changePassword(QString oldPassword, QString newPassword) {
    json body = {{"old_password", oldPassword.toStdString()}, {"new_password", newPassword.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kChangePassword), std::move(body));
    co_await std::move(call);
}

QCoro::Task<json> AccountService::fetchServers() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kUserServerFetch));
    // No type check here: the caller has to test for a list before walking it.
    co_return co_await std::move(call);
}
