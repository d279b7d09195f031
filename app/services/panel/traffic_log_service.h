#pragma once
// The traffic records the panel keeps for the account. Failures as
// services/panel/panel_call.h says.

#include "models/traffic_log.h"

#include <qcoro/qcorotask.h>

#include <vector>

class TrafficLogService {
public:
    // GET user/stat/getTrafficLog: the records in the order received; data that is no
    // list gives none.
    static QCoro::Task<std::vector<TrafficLogEntry>> fetchEntries();
};
