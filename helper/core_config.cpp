/*
 * Turns a user's configuration into the files the core is started with, in two separate steps.
 * prepareCoreConfig reads and checks the configuration, loads its rule sets and rewrites the
 * paths, all in memory, so a refusal leaves the daemon's directory untouched. writeCoreConfig then
 * puts the prepared files there and clears out copies no longer used. The order of
 * CoreConfig::files is the order of writing.
 */
#include "core_config.h"

#include "config_shape.h"
#include "process.h"

#include "platform/secret_mask.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace rw {

namespace {

using Json = ConfigJson;

constexpr const char *kConfigName = "config.json";
constexpr std::string_view kRuleSetPrefix = "rule-set-";

// Gives a pointer into the document, so callers change the value in place; null when the member is
// missing or the value is no object.
Json *member(Json &object, const char *key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string baseName(const std::string &path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The prefix alone decides what removeOldRuleSets may delete; "config.json" and "cache.db" do not
// carry it.
bool isRuleSetCopy(const std::string &name) { return name.compare(0, kRuleSetPrefix.size(), kRuleSetPrefix) == 0; }

// Reads each local rule set from the user's area and points it at its copy. A file named
// by several entries is read and copied once; all copies together stay within
// kMaxRuleSetTotalBytes.
std::optional<std::string> takeRuleSets(Json &doc, const std::string &configDir, const UserArea &area,
                                        const std::string &workDir, CoreConfig &out) {
    Json *route = member(doc, "route");
    Json *sets = route ? member(*route, "rule_set") : nullptr;
    if (!sets) return std::nullopt;
    std::map<std::string, std::string> copies; // source path, name of its copy
    size_t total = 0;
    for (Json &set : *sets) {
        Json *path = member(set, "path");
        if (!path) continue;
        // A relative path meant the folder of the user's configuration.
        const std::string given = path->get<std::string>();
        const std::string source = !given.empty() && given[0] == '/' ? given : configDir + "/" + given;
        // Looked up by the joined path, so in "/home/u" the entries "geo.srs" and
        // "/home/u/geo.srs" share one copy and count once towards the total.
        auto copy = copies.find(source);
        if (copy == copies.end()) {
            const UserFile file = readUserFile(source, area, kMaxRuleSetBytes);
            if (file.status == UserFileStatus::TooLarge) return "rule set too large: " + given;
            if (file.status != UserFileStatus::Read) return "rule set not found: " + given;
            total += file.bytes.size();
            if (total > kMaxRuleSetTotalBytes) return "rule sets too large: " + given;
            // The number keeps equal base names apart: "/a/x.srs" and "/b/x.srs" become
            // "rule-set-0-x.srs" and "rule-set-1-x.srs". The base name holds no slash, so the copy
            // lands directly in the work directory.
            const std::string name = std::string(kRuleSetPrefix) + std::to_string(copies.size()) + "-" + baseName(source);
            out.files.emplace_back(name, file.bytes);
            copy = copies.emplace(source, name).first;
        }
        *path = workDir + "/" + copy->second;
    }
    return std::nullopt;
}

// Points the file members into the daemon's directory: the cache file, the rule sets.
std::optional<std::string> pointFilesIntoWorkDir(Json &doc, const std::string &configDir, const UserArea &area,
                                                 const std::string &workDir, CoreConfig &out) {
    if (Json *experimental = member(doc, "experimental"))
        if (Json *cache = member(*experimental, "cache_file"); cache && cache->contains("path"))
            (*cache)["path"] = workDir + "/cache.db";
    return takeRuleSets(doc, configDir, area, workDir, out);
}

// Removes the rule-set copies of earlier starts that the new configuration does not use.
void removeOldRuleSets(const CoreConfig &config, const std::string &workDir) {
    std::set<std::string> kept;
    for (const auto &file : config.files) kept.insert(file.first);
    DIR *dir = ::opendir(workDir.c_str());
    if (!dir) return;
    std::vector<std::string> old;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (isRuleSetCopy(name) && !kept.count(name)) old.push_back(name);
    }
    // Deleted only after the listing is done, since removing entries during readdir can disturb
    // it. unlinkat works on the directory already open instead of looking its path up again.
    for (const std::string &name : old) ::unlinkat(::dirfd(dir), name.c_str(), 0);
    ::closedir(dir);
}

} // namespace

std::string coreConfigPath(const std::string &workDir) { return workDir + "/" + kConfigName; }

// An empty configuration keeps no names, so every rule-set copy goes.
void removeRuleSetCopies(const std::string &workDir) { removeOldRuleSets(CoreConfig{}, workDir); }

std::variant<CoreConfig, std::string> prepareCoreConfig(const std::string &path, const UserArea &area,
                                                        const std::string &workDir) {
    const UserFile file = readUserFile(path, area, kMaxConfigBytes);
    if (file.status == UserFileStatus::TooLarge) return "config too large: " + path;
    if (file.status != UserFileStatus::Read) return "config not found: " + path;

    Json doc;
    if (auto error = parseConfigText(file.bytes, doc)) return *error;
    // Must come before the paths are rewritten, because the steps after it rely on the kinds
    // checked here.
    if (auto error = checkConfigShape(doc)) return *error;
    CoreConfig out;
    if (auto error = pointFilesIntoWorkDir(doc, parentDirectory(path), area, workDir, out)) return *error;
    platform::collectConfigSecrets(doc, out.secrets);
    // Written last, once the rule sets it names are in place.
    try {
        // dump throws on a string that is not valid UTF-8; the catch turns that into a refusal
        // text.
        out.files.emplace_back(kConfigName, doc.dump(2));
    } catch (const nlohmann::json::exception &) {
        return std::string("config refused: not valid UTF-8");
    }
    return out;
}

std::optional<std::string> writeCoreConfig(const CoreConfig &config, const std::string &workDir) {
    auto failed = [&workDir](int err) { return "cannot write " + workDir + ": " + std::strerror(err); };
    // A directory left from an earlier start is fine; what stands there is examined next.
    if (::mkdir(workDir.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
    struct stat st{};
    // lstat does not follow links, so a symbolic link in the directory's place fails the S_ISDIR
    // test instead of leading elsewhere.
    if (::lstat(workDir.c_str(), &st) != 0) return failed(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return failed(ENOTDIR);
    // mkdir sets the mode only on a new directory, so an existing one with other bits is brought
    // back to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(workDir.c_str(), 0700) != 0) return failed(errno);
    for (const auto &[name, bytes] : config.files)
        if (const int err = replaceRootFile(workDir + "/" + name, bytes, 0600, false)) return failed(err);
    // Runs after all files are written; a failed write returns earlier and leaves the older copies
    // in place.
    removeOldRuleSets(config, workDir);
    return std::nullopt;
}

} // namespace rw
