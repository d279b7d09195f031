#pragma once
// The identity of the process at the other end of a connected local socket, as the
// kernel recorded it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace rw {

struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string executable;  // empty when it cannot be resolved
};

std::optional<PeerIdentity> peerIdentity(int fd);

} // namespace rw
