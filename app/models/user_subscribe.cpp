/*
 * Reads the subscription from JSON and derives its expiry text, expiry state and traffic figures.
 * Expiry values pass through validExpiry both when read and when used, and the traffic sums are
 * done in wider types so that extreme panel values can't overflow.
 */
#include "models/user_subscribe.h"

#include "models/json_convert.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

using nlohmann::json;

namespace {
// Both limits themselves are accepted. Within them, seconds times 1000 is at most 8.64e15, far
// inside qint64, and the callers below rely on that for their multiplication.
std::optional<qint64> validExpiry(std::optional<qint64> seconds) {
    if (!seconds || *seconds > SubscribeData::kMaxExpirySeconds || *seconds < -SubscribeData::kMaxExpirySeconds) {
        return std::nullopt;
    }
    return seconds;
}
} // namespace

SubscribeData SubscribeData::fromJson(const json &object) {
    using namespace models;
    SubscribeData s;
    s.planId = asInt(member(object, "plan_id"));
    s.token = textForm(member(object, "token"));
    s.expiredAt = validExpiry(asInt(member(object, "expired_at")));
    s.u = asInt(member(object, "u")).value_or(0);
    s.d = asInt(member(object, "d")).value_or(0);
    s.transferEnable = asInt(member(object, "transfer_enable")).value_or(0);
    s.email = textForm(member(object, "email"));
    s.uuid = textForm(member(object, "uuid"));
    // A plan that is absent or not an object leaves the optional empty.
    if (const json *plan = member(object, "plan"); plan && plan->is_object()) s.plan = PlanData::fromJson(*plan);
    s.subscribeUrl = textForm(member(object, "subscribe_url"));
    s.resetDay = asInt(member(object, "reset_day"));
    return s;
}

std::optional<QString> SubscribeData::expiredAtFormatted() const {
    // expiredAt is a public field that can be set without fromJson, so the range is checked again
    // before multiplying.
    const auto seconds = validExpiry(expiredAt);
    if (!seconds) return std::nullopt;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(*seconds * 1000, Qt::LocalTime);
    if (!t.isValid()) return std::nullopt;
    // Pads to two digits with zeros: 7 becomes "07".
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::number(d.year()) + QLatin1Char('-') + two(d.month()) + QLatin1Char('-') + two(d.day()) +
           QLatin1Char(' ') + two(c.hour()) + QLatin1Char(':') + two(c.minute()) + QLatin1Char(':') + two(c.second());
}

bool SubscribeData::isExpired() const {
    const auto seconds = validExpiry(expiredAt);
    if (!seconds) return false;
    // The comparison is strict, so the exact millisecond of expiry doesn't count as expired yet.
    return QDateTime::currentMSecsSinceEpoch() > *seconds * 1000;
}

double SubscribeData::usagePercent() const {
    if (transferEnable <= 0) return 0.0;
    // Each count is converted before adding, as a qint64 sum of two huge counts could overflow.
    // With u 30, d 20 and 200 allowed the result is 0.25.
    const double used = static_cast<double>(u) + static_cast<double>(d);
    return std::min(used / static_cast<double>(transferEnable), 1.0);
}

qint64 SubscribeData::remainingTraffic() const {
    // The 128-bit type holds the exact difference for whatever three qint64 values come in. 100
    // allowed with 30 and 90 used gives -20, returned as 0.
    const __int128 rest = static_cast<__int128>(transferEnable) - u - d;
    if (rest <= 0) return 0;
    // Negative counts can push the difference above the qint64 range, so it is capped before the
    // cast.
    return rest > std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max() : static_cast<qint64>(rest);
}
