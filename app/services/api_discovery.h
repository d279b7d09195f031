#pragma once
// API base discovery and the route cache. Every candidate source (DNS TXT records read
// over DNS-over-HTTPS, candidate-list documents, the fallback base) starts at once; the
// first candidate whose probe succeeds becomes the session's API base
// (PanelSession::apiBase), and it is kept, with the panel's site configuration,
// encrypted as the route cache. The API client asks for a discovery when it has no base
// or meets a route failure; it stands above this file.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Forced discovery: joins the run under way or starts one, ignoring the pause after a
// run without a winner. Completes with the winning base (none when no candidate
// answered) and, on a winner, leaves offline mode. Never fails.
QCoro::Task<std::optional<QString>> initApi();
// The one discovery run, shared by every caller; without `force`, none at once during
// the pause (durations::apiProbeCooldown) after a run without a winner.
QCoro::Task<std::optional<QString>> discoverApiBase(bool force);
// Applies the route cache; true when a cached route was applied. Never fails.
QCoro::Task<bool> restoreApiRoute();
// Checks the current base and refreshes the site configuration; true when a working
// base is known afterwards. Never fails.
QCoro::Task<bool> refreshSiteConfig();
// Completes once the route cache saves started so far are stored (they run in the
// background); the exit awaits it.
QCoro::Task<void> routeCacheSaved();

// SHA-256 (lower-case hex) of the API sources and settings; ties the route cache to them.
QString apiSourceFingerprint();
// Trimmed, without trailing "/".
QString normalizeUrl(const QString &text);
// Whether the configuration names any API source (a DNS name, a candidate list or the
// fallback address). A build without one has no panel to find.
bool apiSourcesConfigured();

// A candidate list: a JSON list of texts, or texts separated by commas and line breaks;
// each normalised, empty ones dropped.
QStringList parseUrlList(const QString &text);
// A configuration list: comma-separated, each trimmed, empty ones dropped.
QStringList splitConfigList(const std::optional<QString> &text);
// The DNS-over-HTTPS resolvers (config key "doh_resolvers", comma-separated, or the
// five built-in public ones).
QStringList dohResolvers();

// Forgets the run under way and its pause.
void resetDiscoveryForTesting();
