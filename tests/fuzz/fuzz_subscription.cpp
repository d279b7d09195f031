// A subscription body from outside (Base64 or plain text, one share link a line): every
// record read from it is an object, and the document built from the first few is
// accepted by the core's check unless the builder refuses them cleanly.

#include "document_check.h"
#include "fuzz_support.h"

#include "services/singbox/singbox_subscription.h"

#include <QString>

namespace {
// Building is linear in the nodes; a handful shows what the records do to the builder.
constexpr size_t kNodesBuilt = 16;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::initApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const NodeList nodes = SingboxSubscription::parseNodesFromSubscriptionText(QString::fromStdString(fuzz::text(data, size)));
    nlohmann::ordered_json built = nlohmann::ordered_json::array();
    for (const NodeRecord &node : nodes) {
        if (!node.is_object()) fuzz::fail("a node record that is not an object: " + node.dump());
        if (built.size() < kNodesBuilt) built.push_back(node);
    }
    if (!built.empty()) fuzz::expectAcceptedDocument(built);
    return 0;
}
