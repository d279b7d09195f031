#include "core_config.h"

#include "process.h"

#include "platform/json_parse.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rw {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *kConfigName = "config.json";

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Members whose value names a file or a directory for the core to read, write or serve.
// The rule-matching conditions on process paths name nothing the core opens.
bool namesAFile(const std::string &key) {
    if (key == "process_path" || key == "process_path_regex") return false;
    return key == "directory" || endsWith(key, "_path") || endsWith(key, "_directory") || endsWith(key, "_file");
}

bool isSet(const Json &value) {
    if (value.is_string()) return !value.get_ref<const std::string &>().empty();
    if (value.is_array()) return !value.empty();
    return false;
}

std::string refused(const std::string &where, const std::string &why) { return "config refused: " + where + " " + why; }

// Maps of free-form keys (header names, host names): their keys are data, not members.
bool isFreeFormMap(const std::string &key) { return key == "headers" || key == "predefined"; }

// Finds the first member anywhere below `value` that names a file. (The parse caps the
// nesting, and with it the depth of this walk.)
std::optional<std::string> findFileMember(const Json &value, const std::string &where) {
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            const std::string at = where.empty() ? key : where + "." + key;
            if (namesAFile(key) && isSet(member)) return refused(at, "names a file");
            if (isFreeFormMap(key)) continue;
            if (auto found = findFileMember(member, at)) return found;
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i)
            if (auto found = findFileMember(value[i], where + "[" + std::to_string(i) + "]")) return found;
    }
    return std::nullopt;
}

std::string typeOf(const Json &object) {
    if (!object.is_object()) return {};
    const auto it = object.find("type");
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json *member(Json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string baseName(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads each local rule set from the user's area and points it at its copy.
std::optional<std::string> takeRuleSets(Json &doc, const std::string &configDir, const UserArea &area,
                                        const std::string &workDir, CoreConfig &out) {
    Json *route = member(doc, "route");
    Json *sets = route ? member(*route, "rule_set") : nullptr;
    if (!sets || !sets->is_array()) return std::nullopt;
    for (size_t i = 0; i < sets->size(); ++i) {
        Json &set = (*sets)[i];
        const std::string where = "route.rule_set[" + std::to_string(i) + "]";
        if (!set.is_object()) continue;
        Json *path = member(set, "path");
        if (!path) continue;
        if (typeOf(set) != "local" || !path->is_string()) return refused(where + ".path", "names a file");
        // A relative path meant the folder of the user's configuration.
        std::string source = path->get<std::string>();
        if (!source.empty() && source[0] != '/') source = configDir + "/" + source;
        const UserFile file = readUserFile(source, area, kMaxRuleSetBytes);
        if (file.status == UserFileStatus::TooLarge) return "rule set too large: " + path->get<std::string>();
        if (file.status != UserFileStatus::Read) return "rule set not found: " + path->get<std::string>();
        const std::string name = "rule-set-" + std::to_string(i) + "-" + baseName(source);
        out.files.emplace_back(name, file.bytes);
        *path = workDir + "/" + name;
    }
    return std::nullopt;
}

// Refuses or redirects every member that names a file; the rest passes unchanged.
std::optional<std::string> sanitise(Json &doc, const std::string &configDir, const UserArea &area,
                                    const std::string &workDir, CoreConfig &out) {
    // The core's own log goes to its standard error, which the daemon keeps.
    if (Json *log = member(doc, "log"); log && log->is_object()) log->erase("output");
    if (Json *experimental = member(doc, "experimental")) {
        // No files are served or downloaded for a web interface.
        if (Json *api = member(*experimental, "clash_api"); api && api->is_object()) {
            api->erase("external_ui");
            api->erase("external_ui_download_url");
            api->erase("external_ui_download_detour");
        }
        if (Json *cache = member(*experimental, "cache_file"); cache && cache->is_object() && cache->contains("path"))
            (*cache)["path"] = workDir + "/cache.db";
    }
    if (Json *route = member(doc, "route")) {
        for (const char *legacy : {"geoip", "geosite"})
            if (Json *db = member(*route, legacy); db && db->is_object() && db->contains("path"))
                return refused(std::string("route.") + legacy + ".path", "names a file");
    }
    if (Json *dns = member(doc, "dns")) {
        if (Json *servers = member(*dns, "servers"); servers && servers->is_array())
            for (size_t i = 0; i < servers->size(); ++i)
                if (member((*servers)[i], "path") && typeOf((*servers)[i]) == "hosts")
                    return refused("dns.servers[" + std::to_string(i) + "].path", "names a file");
    }
    if (Json *outbounds = member(doc, "outbounds"); outbounds && outbounds->is_array()) {
        for (size_t i = 0; i < outbounds->size(); ++i) {
            // A tor outbound starts a program with arguments and options of its own.
            if (typeOf((*outbounds)[i]) == "tor")
                return refused("outbounds[" + std::to_string(i) + "]", "runs a program");
        }
    }
    if (auto error = takeRuleSets(doc, configDir, area, workDir, out)) return error;
    return findFileMember(doc, "");
}

} // namespace

std::string coreConfigPath(const std::string &workDir) { return workDir + "/" + kConfigName; }

std::variant<CoreConfig, std::string> prepareCoreConfig(const std::string &path, const UserArea &area,
                                                        const std::string &workDir) {
    const UserFile file = readUserFile(path, area, kMaxConfigBytes);
    if (file.status == UserFileStatus::TooLarge) return "config too large: " + path;
    if (file.status != UserFileStatus::Read) return "config not found: " + path;

    auto parsed = platform::parseJson<Json>(file.bytes);
    if (!parsed) return std::string("config refused: not JSON, or nested too deeply");
    if (!parsed->is_object()) return std::string("config refused: not a JSON object");
    Json &doc = *parsed;
    CoreConfig out;
    if (auto error = sanitise(doc, parentDirectory(path), area, workDir, out)) return *error;
    // Written last, once the rule sets it names are in place.
    try {
        out.files.emplace_back(kConfigName, doc.dump(2));
    } catch (const nlohmann::json::exception &) {
        return std::string("config refused: not valid UTF-8");
    }
    return out;
}

std::optional<std::string> writeCoreConfig(const CoreConfig &config, const std::string &workDir) {
    auto failed = [&workDir](int err) { return "cannot write " + workDir + ": " + std::strerror(err); };
    if (::mkdir(workDir.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
    struct stat st{};
    if (::lstat(workDir.c_str(), &st) != 0) return failed(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return failed(ENOTDIR);
    if ((st.st_mode & 07777) != 0700 && ::chmod(workDir.c_str(), 0700) != 0) return failed(errno);
    for (const auto &[name, bytes] : config.files)
        if (const int err = replaceRootFile(workDir + "/" + name, bytes, 0600, false)) return failed(err);
    return std::nullopt;
}

} // namespace rw
