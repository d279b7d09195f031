#pragma once
// The signed-in account: its subscription, its data and settings, its password, and the
// server list the node import reads. Failures as services/panel/panel_call.h says.

#include "models/user_info.h"
#include "models/user_subscribe.h"

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

class AccountService {
public:
    // GET user/getSubscribe: the data when it is an object, as sent (the offline cache
    // keeps it so); none otherwise.
    static QCoro::Task<std::optional<nlohmann::json>> fetchSubscribeMap();
    // The same as a record.
    static QCoro::Task<std::optional<SubscribeData>> fetchSubscribe();

    // GET user/info: the account when the data is an object; none otherwise.
    static QCoro::Task<std::optional<UserInfo>> fetchUserInfo();
    // POST user/update {"auto_renewal": 1 or 0}.
    static QCoro::Task<void> setAutoRenewal(bool on);
    // POST user/changePassword {"old_password", "new_password"}.
    static QCoro::Task<void> changePassword(QString oldPassword, QString newPassword);

    // GET user/server/fetch: its data as sent (the list of server records, or whatever
    // else the panel answered).
    static QCoro::Task<nlohmann::json> fetchServers();
};
