/*
 * Redeems a gift card through the panel, with one configured dialect deciding the request's key,
 * its path and how the answer is read.
 */
#include "services/panel/gift_card_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"
#include "services/request.h"

using nlohmann::json;

GiftCardRedemption::Dialect GiftCardService::dialect() {
    return api_config::value(QStringLiteral("backend_type")) == QLatin1String("XBoard") ? GiftCardRedemption::Dialect::xboard
                                                                           : GiftCardRedemption::Dialect::v2board;
}

QCoro::Task<GiftCardRedemption> GiftCardService::redeem(QString code) {
    // Read once, before the request suspends, so that key, path and parser agree even if the
    // configuration changes while the answer is awaited.
    const GiftCardRedemption::Dialect d = dialect();
    const bool xboard = d == GiftCardRedemption::Dialect::xboard;
    json body = {{xboard ? "code" : "giftcard", code.toStdString()}};
    const QString path = QString::fromLatin1(xboard ? panel_api::kGiftCardRedeemXBoard : panel_api::kGiftCardRedeemV2Board);
    auto call = panel::postData(path, std::move(body));
    const json data = co_await std::move(call);
    co_return GiftCardRedemption::fromJson(d, data);
}
