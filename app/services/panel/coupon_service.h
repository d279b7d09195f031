#pragma once
// Coupons: whether the panel accepts a code for a plan. Failures as
// services/panel/panel_call.h says.

#include "models/coupon.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class CouponService {
public:
    // POST user/coupon/check {"code", "plan_id"}: the coupon when the data is an object;
    // none for any other data.
    static QCoro::Task<std::optional<CouponData>> check(QString code, qint64 planId);
};
