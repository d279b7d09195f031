// One request line on the helper's socket, as the daemon serves it once the peer is
// trusted: lines that are not UTF-8 get no answer; every other line gets one JSON
// object with a boolean "ok", written as one line. The system root is an empty
// temporary folder, so no request finds a core to start or stop.

#include "fuzz_support.h"

#include "server.h"
#include "state.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static char root[] = "/tmp/qelm-fuzz-helper-XXXXXX";
    if (!::mkdtemp(root)) fuzz::fail("no temporary folder");
    ::setenv("QELM_SYSTEM_ROOT", root, 1);
    rw::gBundleId = "com.ruvane.qelm";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line = fuzz::text(data, size);
    if (line.empty() || line.find('\n') != std::string::npos || !rw::isValidUtf8(line)) return 0;
    const std::string reply = rw::jsonLine(rw::handleRequest(line));
    if (reply.empty() || reply.back() != '\n' || reply.find('\n') != reply.size() - 1)
        fuzz::fail("the reply is not one line: " + reply);
    const auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean())
        fuzz::fail("the reply is not an answer: " + reply);
    return 0;
}
