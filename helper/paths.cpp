/*
 * Builds paths and service names by joining fixed text to the id; nothing is stored and the disk
 * is not consulted. The file paths go through systemRoot, computed anew on each call, so one
 * prefix moves them all together. The id is inserted as it stands, and isValidBundleId tells
 * whether it is fit for that.
 */
#include "paths.h"

#include <cstdlib>

namespace rw {

std::string systemRoot() {
#if QELM_TEST_HOOKS
    const char *v = std::getenv("QELM_SYSTEM_ROOT");
    std::string root = v ? v : "";
#else
    // A build a user installs takes no prefix from its environment.
    std::string root;
#endif
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The result never ends in a slash, because callers append "/Library" and the like: "/tmp/r//"
    // becomes "/tmp/r", and "/" becomes empty, the same as no prefix.
    if (root == "/") root.clear();
    return root;
}

std::string toolsDir() { return systemRoot() + "/Library/PrivilegedHelperTools"; }
std::string helperPath(const std::string &id) { return toolsDir() + "/" + id + ".helper"; }
std::string corePath(const std::string &id) { return toolsDir() + "/" + id + ".core"; }
std::string metaPath(const std::string &id) { return toolsDir() + "/" + id + ".json"; }
std::string plistPath(const std::string &id) { return systemRoot() + "/Library/LaunchDaemons/" + id + ".helper.plist"; }
std::string unitPath(const std::string &id) { return systemRoot() + "/etc/systemd/system/" + unitName(id); }
std::string socketPath(const std::string &id) { return systemRoot() + "/var/run/" + id + ".helper.sock"; }
std::string logPath(const std::string &id) { return systemRoot() + "/var/log/" + id + ".helper.log"; }
std::string coreLogPath(const std::string &id) { return systemRoot() + "/var/log/" + id + ".core.log"; }
std::string coreWorkDir(const std::string &id) { return toolsDir() + "/" + id + ".work"; }
std::string serviceLabel(const std::string &id) { return id + ".helper"; }
std::string serviceTarget(const std::string &id) { return "system/" + id + ".helper"; }
std::string unitName(const std::string &id) { return id + ".helper.service"; }

std::string toolPath(const std::string &absolutePath) {
    // With a prefix set, "/bin/tool" becomes "tool", which runCommand then looks up on PATH.
    if (systemRoot().empty()) return absolutePath;
    const auto slash = absolutePath.rfind('/');
    return slash == std::string::npos ? absolutePath : absolutePath.substr(slash + 1);
}

// No slash is allowed, so an id cannot lead out of its directory: even ".." only yields the file
// name "...helper".
bool isValidBundleId(const std::string &id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

} // namespace rw
