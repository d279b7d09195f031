#pragma once
// Names of every file and service identifier of the helper, all derived from the
// bundle identifier. Every file-system path starts with the system root prefix.

#include <string>

namespace rw {

// The prefix of every system path: "" (the real root). Test builds take it from
// QELM_SYSTEM_ROOT; the application's client reads the same variable, so both sides
// agree in tests.
std::string systemRoot();

std::string toolsDir();
std::string helperPath(const std::string &id);
std::string corePath(const std::string &id);
std::string metaPath(const std::string &id);
std::string plistPath(const std::string &id);
std::string unitPath(const std::string &id);
std::string socketPath(const std::string &id);
std::string logPath(const std::string &id);
std::string coreLogPath(const std::string &id);
// The root-owned directory the core runs in: its configuration copy, the rule sets it
// names and its cache file.
std::string coreWorkDir(const std::string &id);
std::string serviceLabel(const std::string &id);   // ID.helper
std::string serviceTarget(const std::string &id);  // system/ID.helper
std::string unitName(const std::string &id);       // ID.helper.service

// A system tool given by its absolute path. With a system root prefix set (tests), the
// tool is looked up by its name on PATH instead, so that stand-ins can answer.
std::string toolPath(const std::string &absolutePath);

// A bundle identifier is letters, digits, dots and dashes, and not empty.
bool isValidBundleId(const std::string &id);

} // namespace rw
