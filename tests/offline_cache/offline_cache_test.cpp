/*
 * Runs the offline cache through saving, loading and clearing against a real file and the stored
 * preferences. A save turns the nodes and the subscription into one JSON text, writes it
 * encrypted, and records the hash of that text and the time of saving as two preferences. The
 * tests hold these three pieces of state against each other, since a hash that names other content
 * would make a later save skip a write it needs. Saves and clears are coroutines that must take
 * effect in the order they were called. Loading has to answer "no cache" for anything it cannot
 * use, without touching the file.
 */
#include "platform/preferences.h"
#include "services/crypto_helper.h"
#include "services/offline_cache.h"
#include "services/singbox/node_tags.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_subscription.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using nlohmann::json;
using platform::Preferences;

namespace {

// The tests read and change these two preferences directly, to age a cache, drop its time or check
// that a failed save left them alone.
const QString kHash = QStringLiteral("offline_cache_hash");
const QString kSavedAt = QStringLiteral("offline_cache_saved_at");

json node(const std::string &name) {
    return json{{"protocol", "vless"}, {"name", name}, {"address", "203.0.113.7"}, {"port", 443},
                {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"rawConfig", {{"flow", "xtls-rprx-vision"}}}};
}

// Passing another plan id is the simple way to get content that differs while the nodes stay the
// same.
json subscribe(int planId = 3) {
    return json{{"plan_id", planId}, {"email", "user@example.com"}, {"expired_at", 1900000000},
                {"subscribe_url", "https://panel.example/s/abc"}};
}

// A file that cannot be opened reads as empty bytes, just like an empty file. Tests that need to
// tell the two apart ask QFileInfo::exists.
QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// ASSERT_TRUE works here because the function returns void, but it leaves only this helper and the
// calling test goes on. The QFile closes at the end of the scope, so the bytes are on disk before
// load() runs.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Decrypts the file without going through load(), so a test can check the exact text that was
// hashed.
QString plainOfFile() {
    return CryptoHelper::decryptLocal(QString::fromUtf8(readFile(OfflineCache::_file())), QStringLiteral("com.ruvane.qelm"));
}

// Stores `plain` as the cache file in the local format with the package name as key.
void storePlain(const std::string &plain) {
    // Neither preference is written, so load() meets a file with no hash and no saved time beside
    // it.
    writeFile(OfflineCache::_file(),
              CryptoHelper::encryptLocal(QString::fromStdString(plain), QStringLiteral("com.ruvane.qelm")).toUtf8());
}

} // namespace

// Adds nothing to AppTest, which supplies env and its support directory. The tests count on
// starting with no cache file and neither preference set.
class OfflineCacheTest : public AppTest {};

TEST_F(OfflineCacheTest, SaveThenLoadGivesTheSnapshot) {
    // Taken before the save to give the stored time a lower bound.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    runTask(OfflineCache::save({node("香港 01"), node("Tokyo")}, subscribe()));

    const QString path = OfflineCache::_file();
    EXPECT_EQ(path, env.supportDir() + "/offline_cache.json");
    EXPECT_TRUE(readFile(path).startsWith("f1:"));
    // Once the save has finished, no temporary file may remain next to the cache.
    EXPECT_FALSE(QFileInfo::exists(path + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read or write the file. The mask removes the file type bits that stat
    // returns in the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The plain text keeps "v", "subscribe", "nodes" in that order, and the hash is its SHA-256.
    const QString plain = plainOfFile();
    // The key order is part of the contract because the hash covers the text: the same content in
    // another order would hash differently and look changed.
    EXPECT_TRUE(plain.startsWith(QStringLiteral("{\"v\":1,\"subscribe\":{"))) << plain.toStdString();
    EXPECT_LT(plain.indexOf("\"subscribe\""), plain.indexOf("\"nodes\""));
    EXPECT_EQ(Preferences::getString(kHash),
              QString::fromLatin1(QCryptographicHash::hash(plain.toUtf8(), QCryptographicHash::Sha256).toHex()));
    const auto savedAt = Preferences::getInt(kSavedAt);
    ASSERT_TRUE(savedAt.has_value());
    EXPECT_GE(*savedAt, before);

    const auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->subscribe, subscribe());
    ASSERT_EQ(snap->nodes.size(), 2u);
    // The json() copy holds its keys sorted, so the comparison does not depend on the order of the
    // members.
    EXPECT_EQ(json(snap->nodes[0]), node("香港 01"));
    EXPECT_EQ(json(snap->nodes[1]), node("Tokyo"));
    EXPECT_EQ(snap->savedAt.toMSecsSinceEpoch(), *savedAt);
    EXPECT_EQ(snap->savedAt.timeSpec(), Qt::LocalTime);
}

TEST_F(OfflineCacheTest, EmptyNodeListNeverReplacesACache) {
    runTask(OfflineCache::save({}, subscribe()));
    EXPECT_FALSE(QFileInfo::exists(OfflineCache::_file()));
    EXPECT_FALSE(Preferences::containsKey(kHash));
    EXPECT_FALSE(Preferences::containsKey(kSavedAt));

    runTask(OfflineCache::save({node("a")}, subscribe()));
    const QByteArray file = readFile(OfflineCache::_file());
    const auto hash = Preferences::getString(kHash);
    const auto savedAt = Preferences::getInt(kSavedAt);
    // Plan id 9 makes the content differ from the stored one, so the save can be skipped only
    // because the node list is empty. The time must stay as well, unlike in a save of unchanged
    // content.
    runTask(OfflineCache::save({}, subscribe(9)));
    EXPECT_EQ(readFile(OfflineCache::_file()), file);
    EXPECT_EQ(Preferences::getString(kHash), hash);
    EXPECT_EQ(Preferences::getInt(kSavedAt), savedAt);
}

TEST_F(OfflineCacheTest, UnchangedContentIsNotRewrittenButItsTimeMoves) {
    runTask(OfflineCache::save({node("a")}, subscribe()));
    const QByteArray first = readFile(OfflineCache::_file());
    const QDateTime mtime = QFileInfo(OfflineCache::_file()).lastModified();
    Preferences::setInt(kSavedAt, 1000); // an old time, so a new one is visible

    runTask(OfflineCache::save({node("a")}, subscribe()));
    // A rewrite would draw a new IV, so equal bytes mean the file was left alone.
    EXPECT_EQ(readFile(OfflineCache::_file()), first);
    // The file time backs up the byte comparison. Alone it could miss a rewrite that falls within
    // the resolution of the file system's clock.
    EXPECT_EQ(QFileInfo(OfflineCache::_file()).lastModified(), mtime);
    EXPECT_GT(*Preferences::getInt(kSavedAt), 1000);
    const auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    // load() must report the moved time, not the time at which the file was last written.
    EXPECT_GT(snap->savedAt.toMSecsSinceEpoch(), 1000);

    // Changed content is written.
    runTask(OfflineCache::save({node("b")}, subscribe()));
    EXPECT_NE(readFile(OfflineCache::_file()), first);
}

TEST_F(OfflineCacheTest, MissingFileIsWrittenAgainEvenWithTheSameHash) {
    runTask(OfflineCache::save({node("a")}, subscribe()));
    // The stored hash stays behind and still matches the next save. Skipping the write on the hash
    // alone would leave no file, so save() also has to see that the file exists.
    QFile::remove(OfflineCache::_file());
    runTask(OfflineCache::save({node("a")}, subscribe()));
    ASSERT_TRUE(QFileInfo::exists(OfflineCache::_file()));
    EXPECT_TRUE(runTask(OfflineCache::load()).has_value());
}

TEST_F(OfflineCacheTest, OverlappingSavesRunInCallOrder) {
    // Started without waiting, as the home screen does; the last call must win and the
    // stored hash must name the content actually in the file.
    std::vector<QCoro::Task<void>> saves;
    // The six saves grow from 1 to 251 nodes, so without a queue the short ones could finish ahead
    // of the long ones.
    for (int i = 0; i < 6; ++i) {
        std::vector<json> nodes;
        for (int k = 0; k <= i * 50; ++k) nodes.push_back(node("n" + std::to_string(k)));
        saves.push_back(OfflineCache::save(std::move(nodes), subscribe(i)));
    }
    // If this save compared its hash while the first one was still the latest on record, it would
    // be skipped as unchanged and the 251 nodes of the sixth save would stay. The comparison
    // therefore has to wait for its turn.
    saves.push_back(OfflineCache::save({node("n0")}, subscribe(0))); // same as the first save
    for (auto &t : saves) runTask(std::move(t));

    const QString plain = plainOfFile();
    EXPECT_EQ(Preferences::getString(kHash),
              QString::fromLatin1(QCryptographicHash::hash(plain.toUtf8(), QCryptographicHash::Sha256).toHex()));
    const auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    // Plan id 0 with a single node can only come from the first or the last save, so none of the
    // larger ones has won.
    EXPECT_EQ(snap->subscribe["plan_id"], 0);
    ASSERT_EQ(snap->nodes.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(OfflineCache::_file() + ".tmp"));
}

TEST_F(OfflineCacheTest, ClearAfterAPendingSaveLeavesNoCache) {
    // The save has been started but not awaited when clear() is called. Clearing has to wait
    // behind it, or the save would finish later and bring the file and both preferences back.
    auto pending = OfflineCache::save({node("a")}, subscribe());
    runTask(OfflineCache::clear());
    runTask(std::move(pending));
    EXPECT_FALSE(QFileInfo::exists(OfflineCache::_file()));
    EXPECT_FALSE(Preferences::containsKey(kHash));
    EXPECT_FALSE(Preferences::containsKey(kSavedAt));
    EXPECT_FALSE(runTask(OfflineCache::load()).has_value());
}

TEST_F(OfflineCacheTest, ClearRemovesFileAndPreferences) {
    runTask(OfflineCache::save({node("a")}, subscribe()));
    runTask(OfflineCache::clear());
    EXPECT_FALSE(QFileInfo::exists(OfflineCache::_file()));
    EXPECT_FALSE(Preferences::containsKey(kHash));
    EXPECT_FALSE(Preferences::containsKey(kSavedAt));
    EXPECT_FALSE(runTask(OfflineCache::load()).has_value());
    runTask(OfflineCache::clear()); // nothing left to clear: still fine
}

TEST_F(OfflineCacheTest, UnusableFilesReadAsNoCacheAndStayInPlace) {
    struct Case {
        const char *what;
        std::function<void()> prepare;
    };
    // The plain JSON row holds content of the kind that does load when encrypted, so what is
    // refused is the missing encryption. The rows after "other key" decrypt properly and fail
    // later, on the JSON itself or on the type of one of its parts.
    const std::vector<Case> cases = {
        {"no file", [] {}},
        {"plain JSON", [] { writeFile(OfflineCache::_file(), R"({"v":1,"subscribe":{},"nodes":[{"name":"a"}]})"); }},
        {"other key",
         [] {
             writeFile(OfflineCache::_file(),
                       CryptoHelper::encryptLocal(R"({"v":1,"subscribe":{},"nodes":[]})", "com.other.app").toUtf8());
         }},
        {"bad JSON inside", [] { storePlain("{\"v\":1,"); }},
        {"not an object", [] { storePlain("[1,2]"); }},
        {"nodes is an object", [] { storePlain(R"({"v":1,"subscribe":{},"nodes":{"a":1}})"); }},
        {"subscribe is an array", [] { storePlain(R"({"v":1,"subscribe":[],"nodes":[]})"); }},
        {"subscribe missing", [] { storePlain(R"({"v":1,"nodes":[]})"); }},
    };
    for (const auto &c : cases) {
        // Removes what the previous row left, since the first row prepares nothing.
        QFile::remove(OfflineCache::_file());
        c.prepare();
        // Comparing with the state before the load covers both directions: an unusable file is not
        // deleted, and a missing one is not created.
        const bool existed = QFileInfo::exists(OfflineCache::_file());
        EXPECT_FALSE(runTask(OfflineCache::load()).has_value()) << c.what;
        EXPECT_EQ(QFileInfo::exists(OfflineCache::_file()), existed) << c.what;
    }
}

TEST_F(OfflineCacheTest, NonObjectNodesAreDropped) {
    // Of the five entries only the object survives. A bad entry costs just itself, whereas "nodes"
    // of the wrong type makes the whole cache unusable.
    storePlain(R"({"v":1,"subscribe":{"plan_id":1},"nodes":[1,{"name":"a"},"x",null,[2]]})");
    const auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->nodes.size(), 1u);
    EXPECT_EQ(json(snap->nodes[0]), (json{{"name", "a"}}));
}

TEST_F(OfflineCacheTest, PasswordFormatWithPackageNameIsRead) {
    // Written with encrypt() and not encryptLocal(), so load() has to recognise both formats under
    // the same key.
    writeFile(OfflineCache::_file(),
              CryptoHelper::encrypt(R"({"v":1,"subscribe":{},"nodes":[{"name":"old"}]})", "com.ruvane.qelm").toUtf8());
    const auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->nodes.at(0)["name"], "old");
}

TEST_F(OfflineCacheTest, SavedAtFallsBackToFileTimeAndMustBeAnInteger) {
    runTask(OfflineCache::save({node("a")}, subscribe()));
    // Without a stored time, the file's own modification time stands in for it.
    Preferences::remove(kSavedAt);
    auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->savedAt, QFileInfo(OfflineCache::_file()).lastModified());

    // A time of the wrong type is not treated like a missing one: there is no fallback and the
    // load gives nothing. The file stays, so the cache is usable again as soon as an integer is
    // stored below.
    Preferences::setString(kSavedAt, QStringLiteral("yesterday"));
    EXPECT_FALSE(runTask(OfflineCache::load()).has_value());
    EXPECT_TRUE(QFileInfo::exists(OfflineCache::_file()));

    Preferences::setInt(kSavedAt, 1741158240000LL);
    snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->savedAt.toMSecsSinceEpoch(), 1741158240000LL);
}

TEST_F(OfflineCacheTest, SaveFailureIsContained) {
    // A directory where the file should be: the write fails, save still completes and
    // the preferences keep their values.
    QDir().mkpath(OfflineCache::_file());
    Preferences::setString(kHash, QStringLiteral("old"));
    runTask(OfflineCache::save({node("a")}, subscribe()));
    // The hash may change only after the file has been written. Stored earlier, it would name
    // content the file does not hold, and a later save of that content could be skipped.
    EXPECT_EQ(Preferences::getString(kHash), QStringLiteral("old"));
    EXPECT_FALSE(Preferences::containsKey(kSavedAt));
    EXPECT_FALSE(QFileInfo::exists(OfflineCache::_file() + ".tmp"));

    // Text that cannot be JSON-encoded (invalid UTF-8) fails the same way.
    QDir(OfflineCache::_file()).removeRecursively();
    // nlohmann's dump() throws on invalid UTF-8, so save() has to catch that error as well. The
    // directory was removed just before, so the path is free and it is the encoding that keeps the
    // file from appearing.
    runTask(OfflineCache::save({json{{"name", std::string("\xff\xfe")}}}, subscribe()));
    EXPECT_FALSE(QFileInfo::exists(OfflineCache::_file()));
}

// Earlier versions wrote each record with its keys sorted; records now keep the order
// their members were added in ("rate" of a panel server last). A cache in the old form
// gives the same nodes, tags, rates and configuration.
TEST_F(OfflineCacheTest, CacheWithSortedKeysBuildsTheSameConfiguration) {
    using Ordered = nlohmann::ordered_json;
    // ordered_json keeps members in the order they were added, which is the form the link parser
    // returns.
    Ordered nodes = Ordered::array();
    for (const char *link : {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@v.example.com:443?type=ws&security=tls"
                             "&sni=cdn.example.com&path=%2Fws#%E9%A6%99%E6%B8%AF",
                             "trojan://pw@t.example.com:443?sni=t.example.com&type=grpc&serviceName=g#Trojan"}) {
        auto node = SingboxSubscription::_parseNodeUri(QString::fromUtf8(link));
        ASSERT_TRUE(node) << link;
        nodes.push_back(std::move(*node));
    }
    // A key added to an ordered object goes to the end, so "rate" comes last here and moves once
    // the keys are sorted.
    nodes[1]["rate"] = "1.5";
    // Converting to plain json sorts the keys at every level, which produces the old form of the
    // cache.
    const std::string sorted = json(nodes).dump();
    // If both forms were equal, the comparisons below would pass without proving anything.
    ASSERT_NE(sorted, nodes.dump());  // the old form really differs
    storePlain(R"({"v":1,"subscribe":{"plan_id":1},"nodes":)" + sorted + "}");

    const auto snap = runTask(OfflineCache::load());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->nodes.dump(), sorted);  // read in file order
    // Both builds get the same options, so a difference can come only from the order of the keys.
    SingboxBuildOptions options;
    options.mixedPort = 7890;
    options.clashApiPort = 9090;
    options.workDir = QStringLiteral("/tmp/qelm");
    options.clashApiSecret = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(SingboxConfigBuilder::buildConfigForNodes(snap->nodes, options),
              SingboxConfigBuilder::buildConfigForNodes(nodes, options));
    // The fingerprint and the rate labels must not depend on key order either, or the same nodes
    // read from an old cache would count as a different set.
    EXPECT_EQ(NodeTags::nodesFingerprint(snap->nodes), NodeTags::nodesFingerprint(nodes));
    EXPECT_EQ(NodeTags::nodeRateLabels(snap->nodes), NodeTags::nodeRateLabels(nodes));
}

TEST(OfflineCacheFormat, FormatTimeToTheMinute) {
    // Seconds are cut off, not rounded: 07:04:59 stays 07:04.
    EXPECT_EQ(OfflineCache::formatTime(QDateTime(QDate(2025, 3, 5), QTime(7, 4, 59))), QStringLiteral("2025-03-05 07:04"));
    EXPECT_EQ(OfflineCache::formatTime(QDateTime(QDate(2024, 12, 31), QTime(23, 0))), QStringLiteral("2024-12-31 23:00"));
    // The year is written without padding, while month, day, hour and minute take two digits.
    EXPECT_EQ(OfflineCache::formatTime(QDateTime(QDate(987, 1, 2), QTime(0, 9))), QStringLiteral("987-01-02 00:09"));
    // The zone the value carries.
    EXPECT_EQ(OfflineCache::formatTime(QDateTime(QDate(2025, 3, 5), QTime(7, 4), Qt::UTC)), QStringLiteral("2025-03-05 07:04"));
}
