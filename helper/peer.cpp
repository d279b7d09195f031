/*
 * Asks the kernel for the pid and user id behind a connected local socket, then resolves the pid
 * to an executable path. If one lookup fails there is no identity at all, so a returned one has a
 * positive pid and a non-empty path.
 */
#include "peer.h"

#include "process.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace rw {

std::optional<PeerIdentity> peerIdentity(int fd) {
    PeerIdentity peer;
#ifdef __APPLE__
    pid_t pid = 0;
    socklen_t len = sizeof pid;
    if (::getsockopt(fd, SOL_LOCAL, LOCAL_PEERPID, &pid, &len) != 0 || pid <= 0) return std::nullopt;
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    peer.pid = pid;
    peer.uid = uid;
#else
    struct ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
#endif
    peer.executable = executableOfProcess(peer.pid);
    if (peer.executable.empty()) return std::nullopt;
    return peer;
}

} // namespace rw
