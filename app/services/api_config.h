#pragma once
// How the client reads the panel API's settings: the configuration values as the API
// code sees them (tests may replace them), the API prefix, whether the API is
// encrypted, and the User-Agent every panel request carries. The discovery and the API
// client both stand on this file; neither calls the other through it.

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace api_config {

// A configuration value as the API code reads it.
std::optional<QString> value(const QString &key);
// The API prefix with exactly one trailing "/", or "".
QString prefix();
// API encryption: api_encrypt is exactly "true" and api_secret is non-empty.
bool encrypted();
QString secret();
// The operating system's version: the first "<n>.<n>[.<n>]" of its version text, else
// the whole text.
QString osVersion();

// "<ua word>/v<version> <os> <os version>", built once the version can be read and
// kept for the process; the bare word until then.
QCoro::Task<QString> userAgent();
// The User-Agent once it has been built.
std::optional<QString> builtUserAgent();

// ---- tests ----

// Replaces (value) or hides (none) a configuration key for the API code.
void setOverrideForTesting(const QString &key, std::optional<QString> value);
void clearOverridesForTesting();
// Puts a User-Agent in place as if it had been built (none: not built yet).
void setUserAgentForTesting(std::optional<QString> userAgent);

} // namespace api_config
