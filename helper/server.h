#pragma once
// The daemon: a local stream socket that serves the registered application, one JSON
// request line and one JSON reply line per connection, one connection at a time.

#include <nlohmann/json.hpp>

#include <string>

namespace rw {

// Returns 1 when the socket cannot be set up; otherwise the process ends through the
// shutdown handler (status 0) or a fatal accept failure (status 1).
int runDaemon();

void loadMeta();
bool isTrustedPeer(int fd);
nlohmann::json handleRequest(const std::string &line);
std::string jsonLine(const nlohmann::json &reply);
bool isValidUtf8(const std::string &bytes);

} // namespace rw
