// One request line on the helper's socket, as the daemon serves it once the peer is
// trusted, with a configuration file for it to start: lines that are not UTF-8 get no
// answer; every other line gets one JSON object with a boolean "ok", written as one line.
//
// The input's first line is the request; what follows it, when anything does, is the
// file "config.json" of the registered user's support folder, which "@support@" in the
// input names (two rule-set files lie beside it). The installed core is a file that
// cannot be run, so a start that passes every check ends at the launch, after the
// core's copy was written: that copy must again have the client's shape, and every file
// it names must lie in the helper's own folder.

#include "fuzz_support.h"

#include "config_shape.h"
#include "core_config.h"
#include "paths.h"
#include "process.h"
#include "server.h"
#include "state.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kBundleId = "com.ruvane.qelm";
std::string gSupport;

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) fuzz::fail("cannot write " + path);
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The core's copy, when a start wrote one: of the client's shape, its files in the
// helper's folder. Removed afterwards, so that each input is judged by its own.
void checkCopy() {
    const std::string workDir = rw::coreWorkDir(kBundleId);
    const std::string path = rw::coreConfigPath(workDir);
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    rw::ConfigJson copy;
    if (auto error = rw::parseConfigText(bytes.str(), copy)) fuzz::fail("the core's copy does not read back: " + *error);
    if (auto error = rw::checkConfigShape(copy)) fuzz::fail("the core's copy is refused: " + *error);
    const auto experimental = copy.find("experimental");
    if (experimental != copy.end() && experimental->contains("cache_file") && (*experimental)["cache_file"].contains("path") &&
        (*experimental)["cache_file"]["path"] != workDir + "/cache.db")
        fuzz::fail("the cache file lies outside the helper's folder");
    const auto route = copy.find("route");
    if (route != copy.end() && route->contains("rule_set"))
        for (const auto &set : (*route)["rule_set"])
            if (set.contains("path") && !startsWith(set["path"].get<std::string>(), workDir + "/rule-set-"))
                fuzz::fail("a rule set lies outside the helper's folder");
    ::unlink(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char root[] = "/tmp/qelm-fuzz-helper-XXXXXX";
    if (!::mkdtemp(root)) fuzz::fail("no temporary folder");
    ::setenv("QELM_SYSTEM_ROOT", root, 1);
    rw::gBundleId = kBundleId;
    // The registered user (this one) and its support folder.
    gSupport = std::string(root) + "/support";
    rw::makeDirectories(gSupport);
    writeFile(gSupport + "/geoip-cn.srs", "SRS\x01geoip");
    writeFile(gSupport + "/geosite-cn.srs", "SRS\x01geosite");
    rw::gSupportDir = gSupport;
    rw::gGuiUid = ::getuid();
    // An installed core that cannot be executed: a start ends at its launch.
    rw::makeDirectories(rw::toolsDir());
    writeFile(rw::corePath(kBundleId), "not a program\n");
    ::chmod(rw::corePath(kBundleId).c_str(), 0644);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = replaced(fuzz::text(data, size), "@support@", gSupport);
    const size_t lineEnd = input.find('\n');
    const std::string config = gSupport + "/config.json";
    if (lineEnd == std::string::npos) ::unlink(config.c_str());
    else writeFile(config, input.substr(lineEnd + 1));
    const std::string line = input.substr(0, lineEnd);
    if (line.empty() || !rw::isValidUtf8(line)) return 0;
    const std::string reply = rw::jsonLine(rw::handleRequest(line));
    if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1)
        fuzz::fail("the reply is not one line: " + reply);
    const auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean())
        fuzz::fail("the reply is not an answer: " + reply);
    checkCopy();
    return 0;
}
