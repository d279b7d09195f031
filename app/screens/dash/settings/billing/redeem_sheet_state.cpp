/*
 * Sends a gift-card code to the panel and turns the answer into a single text for the user.
 * `submit` runs the request and ends in one of two signals: `redeemed` with the text from
 * `successMessage`, or `toastRequested` with the one from `errorMessage`. The success text depends
 * on the panel's dialect: one carries a type with a value, the other an object that can hold
 * several rewards. The submitting flag is cleared only by a failure, so after a success the object
 * accepts no further code.
 */
#include "screens/dash/settings/billing/redeem_sheet_state.h"

#include "components/state_action.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "services/panel/gift_card_service.h"
#include "services/panel/panel_refusals.h"
#include "services/request.h"
#include "services/toast.h"

#include <cmath>

using nlohmann::json;

namespace {

// A value as the success texts show it: a text as it is, a number in its shortest form.
QString valueText(const json &value) { return platform::jsonTextForm(value); }

// A positive count as a whole number in decimal digits, however large the panel made it
// (1e20 is a number of 21 digits, not an overflow).
QString wholeNumberText(double value) { return QString::number(std::trunc(value), 'f', 0); }

// None for a missing key and for a value of another JSON type, so a number sent as text counts as
// no reward.
std::optional<double> number(const json &rewards, const char *key) {
    const auto it = rewards.find(key);
    if (it == rewards.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

QString v2boardMessage(const GiftCardRedemption &r) {
    // A missing type becomes -1, which no case takes, and so ends in the general text.
    switch (r.type.value_or(-1)) {
    case 1: {
        // The amount comes in hundredths: 1250 becomes 12.5 and is shown as "12.50", 1000 as "10".
        // A value that cannot be read as an integer counts as 0.
        const qint64 fen = platform::jsonInt(r.value).value_or(0);
        return translate(TR_KEY("redeem.success_balance"), {RedeemSheetState::formatYuan(double(fen) / 100.0)});
    }
    case 2: return translate(TR_KEY("redeem.success_duration"), {valueText(r.value)});
    case 3: return translate(TR_KEY("redeem.success_traffic"), {valueText(r.value)});
    case 4: return translate(TR_KEY("redeem.success_reset"));
    case 5: return translate(TR_KEY("redeem.success_plan"), {valueText(r.value)});
    default: return translate(TR_KEY("redeem.success_other"), {valueText(r.value)});
    }
}

QString xboardMessage(const json &rewards) {
    if (!rewards.is_object()) return translate(TR_KEY("redeem.success_other"), {QString()});
    // A plan takes precedence: the other rewards beside it are not listed. Null and the number 0
    // mean no plan, while an id sent as text counts as one whatever it says.
    if (const auto plan = rewards.find("plan_id"); plan != rewards.end() && !plan->is_null() &&
                                                   !(plan->is_number() && plan->get<double>() == 0)) {
        const auto days = rewards.find("plan_validity_days");
        return translate(TR_KEY("redeem.success_plan"), {days == rewards.end() ? QString() : valueText(*days)});
    }
    QStringList parts;
    // Rewards of 0 or less are left out. A balance of 500 with 30 expire_days gives two parts,
    // with "5" and "30", joined below by the translated separator.
    if (const auto v = number(rewards, "balance"); v && *v > 0)
        parts << translate(TR_KEY("redeem.reward_balance"), {RedeemSheetState::formatYuan(*v / 100.0)});
    if (const auto v = number(rewards, "device_limit"); v && *v > 0)
        parts << translate(TR_KEY("redeem.reward_device_limit"), {wholeNumberText(*v)});
    if (const auto v = number(rewards, "expire_days"); v && *v > 0)
        parts << translate(TR_KEY("redeem.reward_expire_days"), {wholeNumberText(*v)});
    // Divided by 1024 twice and shown with two decimals: 5242880 becomes "5.00".
    if (const auto v = number(rewards, "transfer_enable"); v && *v > 0)
        parts << translate(TR_KEY("redeem.reward_traffic"), {QString::number(*v / 1024 / 1024, 'f', 2)});
    // Either `true` or the number 1 counts; the number 2 or the text "1" does not.
    if (const auto reset = rewards.find("reset_package");
        reset != rewards.end() && ((reset->is_boolean() && reset->get<bool>()) || (reset->is_number() && reset->get<double>() == 1)))
        parts << translate(TR_KEY("redeem.reward_reset"));
    if (parts.isEmpty()) return translate(TR_KEY("redeem.success_other"), {QString()});
    return translate(TR_KEY("redeem.success_aggregate"), {parts.join(translate(TR_KEY("redeem.reward_sep")))});
}

} // namespace

RedeemSheetState::RedeemSheetState(QObject *parent) : QObject(parent) {}

QString RedeemSheetState::formatYuan(double yuan) {
    // The bound keeps the cast to qint64 within range, and the first test keeps NaN and infinity
    // away from it. A whole amount from 1e15 up is therefore written with two decimals.
    if (std::isfinite(yuan) && yuan == std::floor(yuan) && std::fabs(yuan) < 1e15) return QString::number(qint64(yuan));
    return QString::number(yuan, 'f', 2);
}

QString RedeemSheetState::successMessage(const GiftCardRedemption &redemption) {
    return redemption.dialect == GiftCardRedemption::Dialect::xboard ? xboardMessage(redemption.rewards)
                                                                     : v2boardMessage(redemption);
}

// Two wordings of the same refusal share one key. The table is built once and holds keys, not
// translated texts, so it stays right after a change of language.
QString RedeemSheetState::errorMessage(const std::exception_ptr &failure) {
    // The refusals of the V2Board family and of XBoard.
    static const KnownRefusal known[] = {
        {"The gift card does not exist", TR_KEY("redeem.error_not_exist")},
        {"Gift card does not exist", TR_KEY("redeem.error_not_exist")},
        {"The gift card is not yet valid", TR_KEY("redeem.error_not_valid")},
        {"Gift card is not yet valid", TR_KEY("redeem.error_not_valid")},
        {"The gift card has expired", TR_KEY("redeem.error_expired")},
        {"Gift card has expired", TR_KEY("redeem.error_expired")},
        {"The gift card usage limit has been reached", TR_KEY("redeem.error_limit_reached")},
        {"Gift card usage limit reached", TR_KEY("redeem.error_limit_reached")},
        {"The gift card has already been used by this user", TR_KEY("redeem.error_already_used")},
        {"Gift card has already been used", TR_KEY("redeem.error_already_used")},
        {"Giftcard cannot be empty", TR_KEY("redeem.error_empty")},
        {"Code cannot be empty", TR_KEY("redeem.error_empty")},
    };
    return refusalText(failure, known, translate(TR_KEY("redeem.error_failed")));
}

QCoro::Task<void> RedeemSheetState::submit() {
    if (m_submitting) co_return;
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        emit toastRequested(ToastKind::error, translate(TR_KEY("redeem.error_empty")));
        co_return;
    }
    // Set before the first suspension, so that a second call made during the request returns at
    // the top.
    m_submitting = true;
    emit changed();
    // The lambda refers to `code` in this coroutine's frame, which lives until the awaited action
    // is over. Being a copy, it is also untouched by a `setCode` made meanwhile.
    auto action = attemptAction(this, [&code]() -> QCoro::Task<QString> {
        auto request = GiftCardService::redeem(code);
        const GiftCardRedemption redemption = co_await std::move(request);
        co_return successMessage(redemption);
    });
    auto outcome = co_await std::move(action);
    // Has to come before the other checks: their branches use members and signals of this object.
    if (outcome.gone) co_return;
    if (outcome.failure) {
        m_submitting = false;
        emit changed();
        emit toastRequested(ToastKind::error, errorMessage(outcome.failure));
        co_return;
    }
    // The value is read only after both other outcomes are ruled out.
    emit redeemed(*outcome.value);
}
