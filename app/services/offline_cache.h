#pragma once
// The obscured copy of the last good subscription answer and node list, kept so a
// signed-in user can keep connecting while the panel cannot be reached.
//
// File "offline_cache.json" in the support directory, readable only by the user: the
// local format (whose key any copy of the program derives) of
// {"v": 1, "subscribe": S, "nodes": N}. Preferences "offline_cache_hash" (SHA-256 of
// that plain text, lower-case hex) and "offline_cache_saved_at" (ms since the epoch).

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>

struct OfflineSnapshot {
    nlohmann::json subscribe = nlohmann::json::object();       // always an object
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array(); // node records, each an object, in file order
    QDateTime savedAt;                                           // local time
};

class OfflineCache {
public:
    // Saves run one after another in call order; never fails (failures are logged).
    // An empty node list never replaces a saved cache.
    // `nodes` is the array of node records, written with their members in their order.
    static QCoro::Task<void> save(nlohmann::ordered_json nodes, nlohmann::json subscribe);
    // The saved snapshot, or no value when there is no usable cache. Never fails.
    static QCoro::Task<std::optional<OfflineSnapshot>> load();
    // Removes both preferences and the file; waits for saves already queued, so a save
    // started before it cannot bring the cache back. Never fails.
    static QCoro::Task<void> clear();

    // "2025-03-05 07:04", in the zone the value carries.
    static QString formatTime(const QDateTime &time);

    static QString _file();
    static QCoro::Task<QString> _key();
};
