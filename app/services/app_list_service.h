#pragma once
// What the application picker can offer: the user's running processes and the host's
// installed applications.

#include "platform/os/admin_prompt.h"
#include "services/singbox/engine_state.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <vector>

// One row of the picker: the text shown, the text returned and an optional picture.
struct PickableEntry {
    QString label;
    QString value;
    QByteArray icon;
    bool operator==(const PickableEntry &) const = default;
};

class AppListService {
public:
    // The names of the running processes, each once, sorted ignoring case. Never fails:
    // a listing that fails or runs out of time (5 s) gives what was gathered. The macOS
    // backend asks `ps -axo comm=`; Linux reads the executables of this user's processes
    // under `procRoot` (kernel threads, which have none, are left out).
    static QCoro::Task<std::vector<PickableEntry>> fetchRunningProcesses(
        platform::AdminBackend backend = EngineState::osBackend, QString procRoot = QStringLiteral("/proc"));
    // The host's installed applications ("getInstalledApps" of "ruvane/singbox"); the
    // call's failures pass on.
    static QCoro::Task<std::vector<PickableEntry>> fetchInstalledApps();

    // Lines of executable names or paths -> entries: trimmed, blank and "(" lines
    // skipped, the text after the last "/", each exact name once, sorted ignoring case.
    static std::vector<PickableEntry> entriesFromProcessLines(const QStringList &lines);
    // A host reply -> entries (elements that are no map or have no package skipped).
    static std::vector<PickableEntry> entriesFromInstalledApps(const nlohmann::json &reply);
};
