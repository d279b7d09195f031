#pragma once
// Every preference of the application: its stored name, its type and the value it has
// when nothing usable is stored. The names and stored forms are those that earlier
// versions wrote, so existing preference files read back unchanged.

#include "platform/localization.h"
#include "platform/os/system_proxy.h"
#include "platform/preferences.h"

namespace prefs {

template<typename T>
using Key = platform::PrefKey<T>;

// Session and panel.
// A sign-in token kept here by an earlier version; moved into the credential store
// (under the same name) when first read.
inline const Key<QString> authToken{"auth_token"};
// The last reachable API base with the panel's site configuration, in the local
// encrypted format.
inline const Key<QString> apiRouteCache{"api_route_cache"};

// Appearance and language.
// "light", "dark" or "system".
inline const Key<QString> themeMode{"theme_mode"};
// Kept by the localisation layer under "locale".
inline const Key<QString> &locale = platform::Localization::localeKey;

// Offline copy of the subscription.
// SHA-256 of the saved plain text, lower-case hex.
inline const Key<QString> offlineCacheHash{"offline_cache_hash"};
// Milliseconds since the Unix epoch of the last save.
inline const Key<qint64> offlineCacheSavedAt{"offline_cache_saved_at"};

// The user's own additions to the core configuration, as JSON list texts.
inline const Key<QString> customChainProxies{"custom_chain_proxies"};
inline const Key<QString> customRoutingRules{"custom_routing_rules"};

// Connection.
inline const Key<bool> allowLan{"allow_lan", false};
// "rule" or "global".
inline const Key<QString> clashMode{"clash_mode"};
// The tag of the node the user chose last.
inline const Key<QString> selectedNode{"selected_node"};
// The node tags of the last applied list.
inline const Key<QStringList> cachedNodeTags{"cached_node_tags"};
// Ids of the pop-up notices already shown.
inline const Key<QStringList> popupNoticesSeen{"popup_notices_seen"};
// The user declined installing the helper service; not offered again.
inline const Key<bool> daemonPromptDeclined{"daemon_prompt_declined", false};

// Engine.
// The system DNS servers per network service before enhanced mode changed them, as a
// JSON object text.
inline const Key<QString> macDnsBackup{"mac_dns_backup"};
// The system proxy settings in force before the application set its own, as a JSON
// object text; kept by the system-proxy layer.
inline const Key<QString> &systemProxyBackup = platform::SystemProxy::backupKey;
// Timings of the last exit clean-up, logged at the next start.
inline const Key<QString> lastExitReport{"last_exit_report"};

} // namespace prefs
