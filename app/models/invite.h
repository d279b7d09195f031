#pragma once
// The referral side of the account: the invite statistics and codes, the commission
// entries, and the commission settings of the panel.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The data of user/invite/fetch. "stat" by position: 0 invited users, 1 total
// commission (fen), 2 commission being confirmed (fen), 3 commission rate (percent),
// 4 commission balance (fen).
struct InviteOverview {
    nlohmann::json stat = nlohmann::json::array();
    nlohmann::json codes = nlohmann::json::array();

    enum StatIndex { invitedUsers = 0, totalCommission = 1, confirming = 2, commissionRate = 3, commissionBalance = 4 };

    // The element at `index` as a whole number: a number cut to an integer, a text
    // holding a whole number; 0 for anything else and past the end.
    qint64 statInt(int index) const;
    // The element as text, or nothing past the end.
    std::optional<QString> statText(int index) const;
    // The codes to show: an object stands for its "code", anything else for itself; empty
    // texts and "null" are left out.
    QStringList shownCodes() const;

    // Lists other than "stat" and "codes" lists read as empty ones. Never fails.
    static InviteOverview fromJson(const nlohmann::json &data);
};

// One commission entry of user/invite/details.
struct CommissionEntry {
    qint64 getAmount = 0; // fen
    qint64 createdAt = 0; // Unix seconds
    static CommissionEntry fromJson(const nlohmann::json &object);
};

// The data of user/comm/config as the invitation page reads it.
struct CommissionSettings {
    // "withdraw_close" is the number 1.
    bool withdrawClosed = false;
    // "withdraw_methods" when it is a list, each entry as text.
    std::optional<QStringList> withdrawMethods;
    static CommissionSettings fromJson(const nlohmann::json &data);
};
