#include "document_check.h"

#include "fuzz_support.h"

#include "core/config_doc.h"

#include "services/singbox/singbox_config_builder.h"

#include <QCoreApplication>

#include <cstdlib>

namespace fuzz {

void initApplication(int *argc, char ***argv) {
    // Lives until the process ends: Qt's own globals are gone by the time a static
    // object would be destroyed.
    static QCoreApplication *app = new QCoreApplication(*argc, *argv);
    (void)app;
    // The core is started with this switch, so its check sees it too.
    ::setenv("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS", "true", 1);
}

void expectAcceptedDocument(const nlohmann::ordered_json &nodes) {
    SingboxBuildOptions options;
    options.mixedPort = 12450;
    options.clashApiPort = 12440;
    options.workDir = QStringLiteral("/tmp/qelm-fuzz");
    options.clashApiSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString text;
    try {
        text = SingboxConfigBuilder::buildConfigForNodes(nodes, options);
    } catch (const SingboxConfigBuildError &) {
        return;  // no usable node: a clean refusal
    }
    const std::string bytes = text.toStdString();
    const auto document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded()) fail("the configuration document is not JSON:\n" + bytes);
    if (const std::string error = fakecore::checkDocument(document, "config.json"); !error.empty())
        fail("the core's check refuses the document: " + error + "\nnodes: " + nodes.dump());
}

}  // namespace fuzz
