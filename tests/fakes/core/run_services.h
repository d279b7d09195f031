#pragma once
// What the fake core's run mode serves while it runs: the mixed inbound's port bound,
// an exclusive flock on the cache file, and the control API (/proxies, /group,
// /configs, the /traffic WebSocket) guarded by the configuration's secret.
//
// Test behaviour comes from the member "_fake" of the document or, when the document
// has none (the application writes it), from "fake-core.json" beside the document:
//   "exit_if_file":     exit with code 1 and a cache error line when this file exists at
//                       the start, after "exit_if_file_after_ms" (default: at once)
//   "api_latency_ms":   {"<METHOD> <path prefix>": ms} wait before answering
//   "api_status":       {"<METHOD> <path prefix>": status} answer this status, empty body
//   "delays":           {"<tag>": ms} answers of /proxies/<tag>/delay (absent: {"message":..})
//   "delay_test_ms":    ms, or {"<tag>": ms}: how long a /proxies/<tag>/delay test takes
//                       before its answer; longer than the request's "timeout" answers
//                       504 once the timeout has passed
//   "history":          {"<tag>": [..]} the "history" of GET /proxies/<tag>
//   "traffic":          [{"up":..,"down":..}, ..] messages of /traffic, one per
//                       "traffic_interval_ms" (default 50), then the socket stays open,
//                       or closes when "traffic_close" is true
// Requests are recorded: {"event":"request","method":..,"target":..,"authorization":..}.

#include <nlohmann/json.hpp>

#include <string>

namespace fakecore {

// The behaviour object for a document (see above); an empty object when none.
nlohmann::json fakeBehaviour(const nlohmann::json &document, const std::string &configPath);

// Starts the services; returns the core-style error line when the start fails.
std::string startRunServices(const nlohmann::json &document, const std::string &configPath,
                             const std::string &recordPath);
// After SIGHUP: the new document's groups, mode and behaviour.
void reloadRunServices(const nlohmann::json &document, const std::string &configPath);

} // namespace fakecore
