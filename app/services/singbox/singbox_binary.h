#pragma once
// The core executable and the rule-set files in the application-support directory.

#include <qcoro/qcorotask.h>

class SingboxBinary {
public:
    // Copies the rule sets and imports the core from the assets when it is missing
    // (always with `force`); may fail.
    static QCoro::Task<void> ensureBinaryFromAssetsIfMissing(bool force = false);
};
