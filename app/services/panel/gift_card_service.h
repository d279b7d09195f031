#pragma once
// Gift cards. The panel's dialect comes from the configuration's "backend_type":
// exactly "XBoard" is the XBoard dialect, anything else the V2Board one. Failures as
// services/panel/panel_call.h says.

#include "models/gift_card.h"

#include <QString>

#include <qcoro/qcorotask.h>

class GiftCardService {
public:
    // XBoard: POST user/gift-card/redeem {"code"}; V2Board: POST user/redeemgiftcard
    // {"giftcard"}. What the card granted.
    static QCoro::Task<GiftCardRedemption> redeem(QString code);

    static GiftCardRedemption::Dialect dialect();
};
