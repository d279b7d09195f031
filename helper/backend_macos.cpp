// launchd: a LaunchDaemon property list in /Library/LaunchDaemons and launchctl.
#include "backend.h"

#include "paths.h"
#include "process.h"

#include <sys/wait.h>

namespace rw::backend {

namespace {
const std::string kLaunchctl = "/bin/launchctl";

// Text passes through here before it stands between string tags, where a raw "&" or "<" would
// break the property list. Each source character is looked at once, so the entities put in are not
// escaped a second time.
std::string xmlEscape(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes a wait status, not an exit code: -1 is ruled out before the macros look at it, and a tool
// ended by a signal counts as failed because WIFEXITED is then false.
bool succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
} // namespace

void stopPrevious(const std::string &id) { runCommand(toolPath(kLaunchctl), {"bootout", serviceTarget(id)}); }

std::string serviceFilePath(const std::string &id) { return plistPath(id); }

std::string serviceFileContent(const std::string &id) {
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    s += "<plist version=\"1.0\">\n<dict>\n";
    s += "\t<key>KeepAlive</key>\n\t<true/>\n";
    s += "\t<key>Label</key>\n\t<string>" + xmlEscape(serviceLabel(id)) + "</string>\n";
    s += "\t<key>ProgramArguments</key>\n\t<array>\n";
    // launchd hands each array element over as one argument, with no shell between, so the words
    // need XML escaping but no quoting.
    for (const std::string &arg : {helperPath(id), std::string("run"), std::string("--id"), id})
        s += "\t\t<string>" + xmlEscape(arg) + "</string>\n";
    s += "\t</array>\n";
    s += "\t<key>RunAtLoad</key>\n\t<true/>\n";
    s += "\t<key>StandardErrorPath</key>\n\t<string>" + xmlEscape(logPath(id)) + "</string>\n";
    s += "</dict>\n</plist>\n";
    return s;
}

bool startService(const std::string &id) {
    // launchd remembers a job as disabled and refuses to bootstrap it in that state, so enabling
    // comes first. Its own status does not decide the result.
    runCommand(toolPath(kLaunchctl), {"enable", serviceTarget(id)});
    if (succeeded(runCommand(toolPath(kLaunchctl), {"bootstrap", "system", plistPath(id)}))) return true;
    // Still loaded (or refused): restart the job in place.
    return succeeded(runCommand(toolPath(kLaunchctl), {"kickstart", "-k", serviceTarget(id)}));
}

void removeService(const std::string &id) { runCommand(toolPath(kLaunchctl), {"bootout", serviceTarget(id)}); }

// launchd needs no reload once the property list is gone; removeService has already unloaded the
// job.
void afterRemoval(const std::string &) {}

} // namespace rw::backend
