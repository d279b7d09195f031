#pragma once
// The panel's announcements. Failures as services/panel/panel_call.h says.

#include "models/notice.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class NoticeService {
public:
    // GET user/notice/fetch: every notice of the list in the panel's order (entries
    // that are not objects left out; Notice::shown tells which to show); none when the
    // data is no list.
    static QCoro::Task<std::optional<std::vector<Notice>>> fetchNotices();
};
