/*
 * Turns each invitation or commission action into one panel call. The reads hand the answer's data
 * to a model or to recordsOf; the writes wait for the answer and drop its data. A write that
 * returns therefore tells the caller only that the call did not throw, and new figures have to be
 * fetched again.
 */
#include "services/panel/invite_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<InviteOverview> InviteService::fetchOverview() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kInviteFetch));
    const json data = co_await std::move(call);
    co_return InviteOverview::fromJson(data);
}

QCoro::Task<std::vector<CommissionEntry>> InviteService::fetchCommissions(int page) {
    // Both values travel as query text: page 2 sends current=2 and page_size=50. The page number
    // is not range-checked here.
    const panel::Query query{{QStringLiteral("current"), QString::number(page)},
                             {QStringLiteral("page_size"), QString::number(kCommissionPageSize)}};
    auto call = panel::getData(QString::fromLatin1(panel_api::kInviteDetails), query);
    const json data = co_await std::move(call);
    co_return panel::recordsOf<CommissionEntry>(data);
}

QCoro::Task<CommissionSettings> InviteService::fetchCommissionSettings() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kCommConfig));
    const json data = co_await std::move(call);
    co_return CommissionSettings::fromJson(data);
}

QCoro::Task<void> InviteService::generateCode() {
    auto call = panel::getData(QString::fromLatin1(panel_api::kInviteSave));
    co_await std::move(call);
}

QCoro::Task<void> InviteService::transfer(qint64 amountFen) {
    json body = {{"transfer_amount", amountFen}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kTransfer), std::move(body));
    co_await std::move(call);
}

// Both arguments are strings, so swapping them compiles but sends each under the other's key.
QCoro::Task<void> InviteService::withdraw(QString method, QString account) {
    json body = {{"withdraw_account", account.toStdString()}, {"withdraw_method", method.toStdString()}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kWithdraw), std::move(body));
    co_await std::move(call);
}
