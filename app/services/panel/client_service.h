#pragma once
// What the panel says about this client: its newest version. Failures as
// services/panel/panel_call.h says.

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

class ClientService {
public:
    // GET client/app/getVersion?token=: the data when it is an object (with
    // "macos_version" and "macos_download_url").
    static QCoro::Task<std::optional<nlohmann::json>> fetchVersion(QString subscriptionToken);
};
