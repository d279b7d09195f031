/*
 * Has the panel check a coupon code for one plan and turns the answer into a CouponData, or no
 * value when the data is not an object.
 */
#include "services/panel/coupon_service.h"

#include "services/panel/panel_call.h"
#include "services/panel_api.h"

using nlohmann::json;

QCoro::Task<std::optional<CouponData>> CouponService::check(QString code, qint64 planId) {
    json body = {{"code", code.toStdString()}, {"plan_id", planId}};
    auto call = panel::postData(QString::fromLatin1(panel_api::kCouponCheck), std::move(body));
    const json data = co_await std::move(call);
    if (!data.is_object()) co_return std::nullopt;
    co_return CouponData::fromJson(data);
}
