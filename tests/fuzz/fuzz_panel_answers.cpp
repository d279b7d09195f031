// A panel answer from outside, read the way the screens read it: the records of its
// "data" (the subscription, plans, orders, payment methods, coupons) with the figures
// shown from them, and the server list turned into node records and a configuration
// document that the core's check accepts unless the builder refuses the nodes cleanly.
// Only the errors the records declare may escape.

#include "document_check.h"
#include "fuzz_support.h"

#include "models/coupon.h"
#include "models/json_convert.h"
#include "models/order.h"
#include "models/payment.h"
#include "models/plan.h"
#include "models/user_subscribe.h"
#include "services/singbox/singbox_subscription.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

using nlohmann::json;

namespace {

constexpr size_t kNodesBuilt = 16;

std::vector<qint64> pricesOf(const PlanData &plan) {
    std::vector<qint64> prices;
    for (const auto &price : {plan.monthPrice, plan.quarterPrice, plan.halfYearPrice, plan.yearPrice, plan.twoYearPrice,
                              plan.threeYearPrice, plan.onetimePrice, plan.resetPrice})
        if (price) prices.push_back(*price);
    return prices;
}

void readRecords(const json &value) {
    const SubscribeData subscription = SubscribeData::fromJson(value);
    (void)subscription.usagePercent();
    (void)subscription.remainingTraffic();
    (void)subscription.expiredAtFormatted();
    (void)subscription.isExpired();
    const PlanData plan = PlanData::fromJson(value);
    const std::vector<qint64> prices = pricesOf(plan);
    (void)OrderDetail::fromJson(value);
    try {
        const PaymentData payment = PaymentData::fromJson(value);
        for (const qint64 price : prices) (void)payment.totalFee(price);
    } catch (const models::RecordTypeError &) {
    }
    try {
        const CouponData coupon = CouponData::fromJson(value);
        for (const qint64 price : prices) (void)coupon.discountAmount(price);
    } catch (const models::RecordTypeError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const json answer = json::parse(fuzz::text(data, size), nullptr, false);
    if (answer.is_discarded()) return 0;
    const json *payload = models::member(answer, "data");
    if (!payload) payload = &answer;
    readRecords(*payload);
    if (!payload->is_array()) return 0;

    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const json &record : *payload) {
        readRecords(record);
        if (!record.is_object()) continue;
        const auto link = SingboxSubscription::_nativeToUri(QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"), record);
        if (!link) continue;
        const auto node = SingboxSubscription::_parseNodeUri(*link);
        if (node && nodes.size() < kNodesBuilt) nodes.push_back(*node);
    }
    if (!nodes.empty()) fuzz::expectAcceptedDocument(nodes);
    return 0;
}
