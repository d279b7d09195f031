// The core import with its markers, the shipped rule sets and the rule-set download.

#include "engine_fixture.h"

#include "services/singbox/singbox_binary.h"

#include <QFile>
#include <QFileInfo>

#include <httplib.h>

#include <thread>

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file, so a comparison
// proves the file is there only when the expected bytes are not empty.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content: a shorter text leaves no tail of the old file, which the length
// checks of the import depend on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// A plain HTTP server on loopback with fixed answers per path.
class RuleServer {
public:
    // The port is bound before the thread starts, so base() is complete as soon as the constructor
    // returns.
    RuleServer() {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(2); };
        // One request per connection, so an idle client cannot keep one of the two workers busy.
        m_server.set_keep_alive_max_count(1);
        // Runs on a pool thread, hence the lock shared with answer(). The key is the full path, so
        // the same file name can have one answer under /primary and another under /mirror.
        m_server.Get(R"(/(primary|mirror)/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_answers.find(req.path);
            // A path without an answer is a 404 with an HTML body; tests leave an answer out to
            // make a source fail.
            if (it == m_answers.end()) {
                res.status = 404;
                res.set_content("<html>not found</html>", "text/html");
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until stop(), so it needs a thread of its own.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~RuleServer() {
        // stop() has to come first: it ends the blocking listen, without which join() would wait
        // forever. Destroying a thread that is still joinable would terminate the program.
        m_server.stop();
        m_thread.join();
    }
    // Overwrites an earlier answer for the path, so a test can change a reply between two
    // downloads while the server runs.
    void answer(const std::string &path, int status, const std::string &body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[path] = {status, body};
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_answers;
};

} // namespace

TEST_F(EngineTest, FirstImportWritesCoreMarkersAndRuleSetsThenSkips) {
    installAssetCore(false);
    const QString dir = supportPath();
    EXPECT_TRUE(runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing()));
    EXPECT_EQ(readAll(dir + "/.arch"), "amd64");
    EXPECT_EQ(readAll(dir + "/core"), readAll(fakeCoreBinary()));
    EXPECT_FALSE(QFileInfo::exists(dir + "/core.new"));
    // The host is asked once, and for the final path rather than the temporary core.new.
    ASSERT_EQ(host->callsOf("installBinary").size(), 1u);
    EXPECT_EQ(host->callsOf("installBinary")[0].arguments, nlohmann::json({{"path", (dir + "/core").toStdString()}}));
    EXPECT_TRUE(QFileInfo(dir + "/core").isExecutable());
    for (const char *n : {"geoip-cn.srs", "geosite-cn.srs"}) {
        const QByteArray shipped = readAll(assetsPath() + "/rules/" + n);
        EXPECT_TRUE(shipped.startsWith("SRS"));
        EXPECT_EQ(readAll(dir + "/" + n), shipped);
        // The marker holds the shipped file's length as decimal text: 1234 bytes give "1234".
        EXPECT_EQ(readAll(dir + "/" + n + ".asset"), QByteArray::number(shipped.size()));
    }
    EXPECT_TRUE(logged("[SingboxBinary] atomic write: " + dir + "/core.new → " + dir + "/core"));
    EXPECT_EQ(SingboxBinary::resolveRunnableBinaryPath(), dir + "/core");
    EXPECT_EQ(SingboxBinary::configPath(), dir + "/config.json");

    // Forgets the first import's calls, so the check below sees only what the second run asks of
    // the host.
    host->calls.clear();
    EXPECT_FALSE(runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing()));
    EXPECT_TRUE(logged("[SingboxBinary] binary already exists, skipping import"));
    EXPECT_TRUE(host->calls.empty());

    // A wrong marker or an asset of another length imports again.
    writeFile(dir + "/.arch", " arm64 ");
    EXPECT_TRUE(runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing()));
    // Five bytes, which is the old size in the log line expected below; the new size depends on
    // the asset and is left open.
    writeFile(dir + "/core", "short");
    EXPECT_TRUE(runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing()));
    EXPECT_TRUE(logged("[SingboxBinary] asset binary size changed (5 → "));
}

TEST_F(EngineTest, ImportFailsWithoutAssetOrWithoutTheHostsConfirmation) {
    try {
        runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing());
        FAIL() << "expected binary_not_found";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.binary_not_found", {"assets/singbox/sing-box-amd64 / assets/singbox/sing-box"}));
    }
    installAssetCore(false);
    // The call itself succeeds but answers false, which the import must treat as a refusal.
    host->overrides["installBinary"] = [](const platform::MethodCall &, const platform::MethodResult &r) { r.success(false); };
    try {
        runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing());
        FAIL() << "expected install_permission_failed";
    } catch (const SingboxError &e) {
        EXPECT_EQ(e.message(), translate("singbox.install_permission_failed"));
    }
    // The core is already in place when the import fails, but an unconfirmed core gets no
    // architecture marker.
    EXPECT_TRUE(QFileInfo::exists(supportPath() + "/core"));
    EXPECT_FALSE(QFileInfo::exists(supportPath() + "/.arch"));
}

TEST_F(EngineTest, ADownloadedRuleSetSurvivesUntilTheMarkerGoes) {
    const QString dir = supportPath();
    installAssetCore(false);
    runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing());
    const QByteArray shipped = readAll(assetsPath() + "/rules/geoip-cn.srs");
    // Differs from the shipped file in content and in length (4 + size + 10, so 114 bytes for a
    // shipped 100). Neither difference may cause a new copy while the marker stands.
    const QByteArray downloaded = QByteArray("SRS\x01") + QByteArray(shipped.size() + 10, 'x');
    writeFile(dir + "/geoip-cn.srs", downloaded);
    runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing());
    EXPECT_EQ(readAll(dir + "/geoip-cn.srs"), downloaded);
    QFile::remove(dir + "/geoip-cn.srs.asset");
    runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing());
    EXPECT_EQ(readAll(dir + "/geoip-cn.srs"), shipped);
}

TEST_F(EngineTest, RuleSetDownloadTriesPrimaryThenMirrorAndChecksTheMagic) {
    RuleServer server;
    SingboxBinary::setRuleSetSourceBaseForTesting(server.base());
    // Eleven bytes: "SRS", a byte of value 3 and seven of payload.
    const std::string good = std::string("SRS\x03", 4) + "payload";
    server.answer("/mirror/geoip-cn.srs", 200, good);          // primary answers 404
    server.answer("/primary/geosite-cn.srs", 200, "SRS");      // exactly the magic: too short
    // Status 200 alone is not enough: both sources answer for geosite-cn.srs, and both bodies are
    // refused.
    server.answer("/mirror/geosite-cn.srs", 200, "<html></html>");

    RuleSetUpdateResult r = runTask(SingboxBinary::updateRuleSets());
    EXPECT_EQ(r.updated, QStringList({"geoip-cn.srs"}));
    EXPECT_TRUE(r.unchanged.isEmpty());
    ASSERT_TRUE(r.failed.contains("geosite-cn.srs"));
    EXPECT_TRUE(r.failed["geosite-cn.srs"].contains("not a sing-box rule-set (bad magic)"));
    EXPECT_FALSE(r.allFailed());
    EXPECT_EQ(readAll(supportPath() + "/geoip-cn.srs"), QByteArray::fromStdString(good));
    EXPECT_FALSE(QFileInfo::exists(supportPath() + "/geoip-cn.srs.tmp"));
    // The primary's failure is logged even though the mirror then delivers the file.
    EXPECT_TRUE(logged("[SingboxBinary] rule-set geoip-cn.srs download failed from " + server.base() +
                       "/primary/geoip-cn.srs: HttpException: HTTP 404"));
    EXPECT_TRUE(SingboxBinary::ruleSetUpdatedAt().has_value());

    // Same bytes again: unchanged.
    r = runTask(SingboxBinary::updateRuleSets());
    EXPECT_EQ(r.unchanged, QStringList({"geoip-cn.srs"}));

    // Everything failing.
    server.answer("/mirror/geoip-cn.srs", 500, "");
    // The copy from the first run is still on disk, but this run's result counts only what it
    // could fetch: 404 then 500 for one file, two refused bodies for the other.
    r = runTask(SingboxBinary::updateRuleSets());
    EXPECT_TRUE(r.allFailed());
    EXPECT_EQ(r.failed.size(), 2);
}

TEST_F(EngineTest, RuleSetDateIsAbsentWithoutFiles) { EXPECT_FALSE(SingboxBinary::ruleSetUpdatedAt().has_value()); }

TEST_F(EngineTest, OnlyADownloadGivesTheRuleSetsADate) {
    // The shipped copies were written just now, but never downloaded.
    installAssetCore(false);
    runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing());
    // Makes sure the missing date below is not simply due to a missing file.
    ASSERT_TRUE(QFileInfo::exists(supportPath() + "/geoip-cn.srs"));
    EXPECT_FALSE(SingboxBinary::ruleSetUpdatedAt().has_value());
    // Every download failing leaves it so.
    RuleServer server;
    SingboxBinary::setRuleSetSourceBaseForTesting(server.base());
    // The server has no answers yet, so primary and mirror both give 404 for each file.
    EXPECT_TRUE(runTask(SingboxBinary::updateRuleSets()).allFailed());
    EXPECT_FALSE(SingboxBinary::ruleSetUpdatedAt().has_value());
    // One that arrives dates them.
    server.answer("/primary/geoip-cn.srs", 200, std::string("SRS\x03", 4) + "payload");
    // geosite-cn.srs still fails here: one downloaded file is enough for a date.
    EXPECT_EQ(runTask(SingboxBinary::updateRuleSets()).updated, QStringList{"geoip-cn.srs"});
    ASSERT_TRUE(SingboxBinary::ruleSetUpdatedAt().has_value());
    EXPECT_LE(SingboxBinary::ruleSetUpdatedAt()->secsTo(QDateTime::currentDateTime()), 60);
    // The base names a server that ends with this test, so it is taken back.
    SingboxBinary::setRuleSetSourceBaseForTesting({});
}
