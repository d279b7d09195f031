// One share link from outside, read into a node record and built into the core's
// configuration document: refused cleanly, or a document the core's check accepts.

#include "document_check.h"
#include "fuzz_support.h"

#include "services/singbox/singbox_subscription.h"

#include <QString>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input = fuzz::text(data, size);
    const auto node = SingboxSubscription::_parseNodeUri(QString::fromStdString(input));
    if (!node) return 0;
    if (!node->is_object()) fuzz::fail("a node record that is not an object: " + node->dump());
    fuzz::expectAcceptedDocument(nlohmann::ordered_json::array({*node}));
    return 0;
}
