// systemd: a unit in /etc/systemd/system and systemctl.
#include "backend.h"

#include "paths.h"
#include "process.h"

#include <sys/wait.h>

namespace rw::backend {

namespace {
const std::string kSystemctl = "/bin/systemctl";

// One ExecStart word: double-quoted, with the characters systemd treats specially
// escaped ("\" and the quote, "%" specifiers and "$" variables).
std::string unitWord(const std::string &word) {
    std::string out = "\"";
    for (const char c : word) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

bool succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
} // namespace

void stopPrevious(const std::string &id) { runCommand(toolPath(kSystemctl), {"stop", unitName(id)}); }

std::string serviceFilePath(const std::string &id) { return unitPath(id); }

std::string serviceFileContent(const std::string &id) {
    std::string s;
    s += "[Unit]\n";
    s += "Description=" + serviceLabel(id) + "\n\n";
    s += "[Service]\n";
    s += "ExecStart=" + unitWord(helperPath(id)) + " run --id " + unitWord(id) + "\n";
    s += "Restart=always\n";
    s += "StandardOutput=null\n";
    // The helper sees that its standard error is the log file and writes each line once.
    s += "StandardError=append:" + logPath(id) + "\n\n";
    s += "[Install]\n";
    s += "WantedBy=multi-user.target\n";
    return s;
}

bool startService(const std::string &id) {
    runCommand(toolPath(kSystemctl), {"daemon-reload"});
    runCommand(toolPath(kSystemctl), {"enable", unitName(id)});
    return succeeded(runCommand(toolPath(kSystemctl), {"restart", unitName(id)}));
}

void removeService(const std::string &id) { runCommand(toolPath(kSystemctl), {"disable", "--now", unitName(id)}); }

void afterRemoval(const std::string &) { runCommand(toolPath(kSystemctl), {"daemon-reload"}); }

} // namespace rw::backend
