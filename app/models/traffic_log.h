#pragma once
// One traffic record of user/stat/getTrafficLog.

#include <QString>

#include <nlohmann/json.hpp>

struct TrafficLogEntry {
    qint64 u = 0; // bytes uploaded
    qint64 d = 0; // bytes downloaded
    // The rate the panel counted the traffic at, as text whatever its kind; "1" when
    // the record has none.
    QString serverRate = QStringLiteral("1");
    qint64 recordAt = 0; // Unix seconds

    // Never fails.
    static TrafficLogEntry fromJson(const nlohmann::json &object);
};
