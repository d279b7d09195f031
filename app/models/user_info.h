#pragma once
// The account as user/info gives it: e-mail, balance and the auto-renewal switch.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

struct UserInfo {
    std::optional<QString> email;
    std::optional<qint64> balance;     // fen; a real number is cut to its integer part
    std::optional<qint64> autoRenewal; // 1 = on; absent: the panel offers no switch

    // The fields are read in the order above; a value of the wrong kind (an e-mail that
    // is not text, a balance or switch given as text) stops the reading there. This
    // many fields were read; those from the bad one on keep no value.
    int fieldsRead = kFieldCount;
    static constexpr int kFieldCount = 3;
    bool complete() const { return fieldsRead == kFieldCount; }

    bool autoRenewalOn() const { return autoRenewal == 1; }

    // Never fails.
    static UserInfo fromJson(const nlohmann::json &data);
};
