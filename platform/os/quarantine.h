#pragma once
// Download-quarantine marks on an executable. macOS: the extended attributes
// "com.apple.quarantine" and "com.apple.provenance", removed directly and then with
// the xattr tool. Linux: there are none; no effect.

#include "platform/os/admin_prompt.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace platform {

class Quarantine {
public:
    // Never fails; every step's result is ignored.
    static QCoro::Task<void> clear(AdminBackend backend, QString path);
};

} // namespace platform
