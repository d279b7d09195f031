// Every document the suite generated, validated against the core's published schema in
// one run of Debian's python3-jsonschema. (This file sorts last, so its test runs after
// the others have recorded their documents; the example documents are always included.)
#include "coreconfig_support.h"
#include "support/test_env.h"

#include <QTemporaryDir>

using namespace coreconfig_test;

namespace {

// The schema plus the two things the shipped core accepts beyond it: DNS servers of
// type "group" and the legacy "block" outbound.
const char *kValidator = R"PY(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1], encoding="utf-8"))
defs = schema["$defs"]
defs["DNSServer"]["anyOf"].append({"type": "object", "properties": {
    "type": {"const": "group"}, "tag": {"type": "string"},
    "servers": {"type": "array", "items": {"type": "string"}}},
    "required": ["type", "tag", "servers"], "additionalProperties": False})
defs["Outbound"]["anyOf"].append({"type": "object", "properties": {
    "type": {"const": "block"}, "tag": {"type": "string"}},
    "required": ["type"], "additionalProperties": False})
validator = jsonschema.Draft202012Validator(schema)
failures = 0
for path in sys.argv[2:]:
    for error in sorted(validator.iter_errors(json.load(open(path, encoding="utf-8"))), key=str)[:5]:
        failures += 1
        print(path, "/".join(str(p) for p in error.absolute_path), error.message[:400])
print("validated", len(sys.argv) - 2, "documents")
sys.exit(1 if failures else 0)
)PY";

// The shared folder beside the checkout; a git worktree one level deeper finds it one
// level further up.
QString schemaPath() {
    const QString relative = QStringLiteral("/sing-box-schema/schema-1.12.22.json");
    for (const QString &dir : {QStringLiteral(QELM_SHARED_DIR), QStringLiteral(QELM_SOURCE_DIR "/../../shared")})
        if (QFile::exists(dir + relative)) return dir + relative;
    return QStringLiteral(QELM_SHARED_DIR) + relative;
}

} // namespace

TEST(SchemaValidation, EveryGeneratedDocumentOfTheSuite) {
    // A checkout without the shared folder beside it (a fresh clone) has no schema to check.
    if (!QFile::exists(schemaPath())) GTEST_SKIP() << "no core schema at " << schemaPath().toStdString();
    for (const auto &c : goldenCases()) buildDocument("golden_" + c.name, c.nodes, c.options);
    QTemporaryDir dir;
    QStringList args{dir.filePath(QStringLiteral("validate.py")),
                     schemaPath()};
    QFile script(args[0]);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kValidator);
    script.close();
    for (const auto &[name, text] : generatedDocuments()) {
        const QString path = dir.filePath(QString::fromStdString(name) + QStringLiteral(".json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        args << path;
    }
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("/usr/bin/python3"), args);
    ASSERT_TRUE(python.waitForFinished(-1));
    const QString output = QString::fromUtf8(python.readAll());
    EXPECT_EQ(python.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("validated %1 documents").arg(generatedDocuments().size())))
        << output.toStdString();
}
