#include "config_doc.h"
#include "fake_core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// fake-core check -c <file>
// Exit 0 when the document would be accepted; otherwise exit 1 with the core's kind of
// error line on standard error. Test hooks (environment):
//   FAKE_CORE_CHECK_SLEEP_MS   wait this long first (time-limit tests);
//   FAKE_CORE_CHECK_REJECT     reject any document whose text contains this text.
int fakeCoreCheck(int argc, char **argv) {
    std::string path;
    for (int i = 2; i < argc; ++i) {
        if ((std::strcmp(argv[i], "-c") == 0 || std::strcmp(argv[i], "--config") == 0) && i + 1 < argc)
            path = argv[++i];
    }
    if (const char *sleep = std::getenv("FAKE_CORE_CHECK_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep)));
    if (path.empty()) {
        std::fprintf(stderr, "FATAL[0000] missing configuration file: use check -c <file>\n");
        return 1;
    }
    const fakecore::LoadedConfig loaded = fakecore::loadConfig(path);
    if (!loaded.error.empty()) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 1;
    }
    if (const char *reject = std::getenv("FAKE_CORE_CHECK_REJECT"); reject && *reject &&
        loaded.text.find(reject) != std::string::npos) {
        std::fprintf(stderr, "FATAL[0000] create service: rejected: %s\n", reject);
        return 1;
    }
    return 0;
}
