/*
 * Puts the service for one id in place and takes it away again. install writes the helper, the
 * core, the meta file and the service file and starts the service last, so that the job finds its
 * files; a step that fails ends it with 1 and leaves what was written before. uninstall works in
 * the other direction, dealing with the service before it unlinks the files.
 */
#include "install.h"

#include "backend.h"
#include "log.h"
#include "paths.h"
#include "process.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>

namespace rw {

namespace {
// Cuts at the last slash: "/a/b.log" gives "/a". A name without a slash gives an empty string, for
// which makeDirectories creates nothing.
std::string parentOf(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
} // namespace

int install(const std::string &id, const std::string &coreSrc, const std::string &guiPath, std::optional<uid_t> uid,
            const std::string &supportDir) {
    if (::getuid() != 0) {
        std::fprintf(stderr, "install must run as root\n");
        return 1;
    }
    makeDirectories(toolsDir());
    backend::stopPrevious(id);

    // The helper copies itself from the executable the kernel started, not from a path
    // the caller could have put in argv[0].
    const std::string self = selfExecutablePath();
    if (self.empty()) {
        std::fprintf(stderr, "source missing: own executable\n");
        return 1;
    }
    if (!installFile(self, helperPath(id), 0755)) return 1;
    if (!installFile(coreSrc, corePath(id), 0755)) return 1;

    nlohmann::json meta = {{"gui", guiPath}};
    // Without a uid the key is left out; loadMeta then finds no user and isTrustedPeer refuses
    // every peer.
    if (uid) meta["uid"] = *uid;
    if (!supportDir.empty()) meta["support"] = supportDir;
    std::string metaBytes;
    try {
        // dump throws on a string that is not valid UTF-8, which a file path can be.
        metaBytes = meta.dump();
    } catch (const nlohmann::json::exception &) {
        std::fprintf(stderr, "cannot serialize meta file\n");
        return 1;
    }
    if (!writeRootFile(metaPath(id), metaBytes, 0644)) return 1;

    const std::string servicePath = backend::serviceFilePath(id);
    makeDirectories(parentOf(servicePath));
    if (!writeRootFile(servicePath, backend::serviceFileContent(id), 0644)) return 1;
    // The service manager appends to the log it finds: made here, it is root's alone.
    makeDirectories(parentOf(logPath(id)));
    restrictLogFile(logPath(id), true);

    if (!backend::startService(id)) {
        std::fprintf(stderr, "service did not start: %s\n", serviceLabel(id).c_str());
        return 1;
    }
    std::printf("helper installed: %s\n", id.c_str());
    return 0;
}

int uninstall(const std::string &id) {
    if (::getuid() != 0) {
        std::fprintf(stderr, "uninstall must run as root\n");
        return 1;
    }
    backend::removeService(id);
    // Results of unlink are ignored, so an installation with some files absent can be removed too.
    for (const std::string &path : {helperPath(id), corePath(id), metaPath(id), backend::serviceFilePath(id),
                                    socketPath(id), logPath(id)})
        ::unlink(path.c_str());
    removeTree(coreWorkDir(id));
    backend::afterRemoval(id);
    std::printf("helper removed: %s\n", id.c_str());
    return 0;
}

} // namespace rw
