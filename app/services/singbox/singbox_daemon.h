#pragma once
// App's side of the privileged helper. (Placeholder until the helper client lands:
// the helper never answers, so every engine path uses the host.)

#include "platform/os/admin_prompt.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class SingboxDaemon {
public:
    static QCoro::Task<bool> isAvailable(bool force = false);
    static QCoro::Task<void> start(QString configPath);
    static QCoro::Task<bool> stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    static QCoro::Task<void> reload();
    static QCoro::Task<bool> isCoreRunning();
    static QCoro::Task<platform::AdminPromptResult> _runElevatedMacScript(QString script);
};
