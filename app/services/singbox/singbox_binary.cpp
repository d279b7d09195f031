#include "services/singbox/singbox_binary.h"

// Filled in with the core's import from the assets; until then nothing to do.
QCoro::Task<void> SingboxBinary::ensureBinaryFromAssetsIfMissing(bool force) { co_return; }
