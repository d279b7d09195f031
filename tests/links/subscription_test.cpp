// Node import: subscription text, name filter, suffix join, the subscription download
// and the panel server list, against the fake panel on loopback.

#include "services/app_logger.h"
#include <QRegularExpression>
#include "fakes/panel/fake_panel.h"
#include "platform/durations.h"
#include "services/request.h"
#include "services/singbox/parallel_chunks.h"
#include "services/singbox/protocols/protocol_utils.h"
#include "services/singbox/singbox_errors.h"
#include "services/singbox/singbox_subscription.h"
#include "support/drip_server.h"
#include "support/stepped_clock.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using nlohmann::json;
using fakepanel::Answer;

namespace {

const char *kVless = "vless://11111111-2222-3333-4444-555555555555@v.example:443?security=tls&sni=v.example#V%201";
const char *kTrojan = "trojan://secret-pass@t.example:443?sni=t.example#T%201";
const char *kSs = "ss://YWVzLTI1Ni1nY206c3MtcGFzcw@s.example:8388#S";  // aes-256-gcm:ss-pass

// What the logger recorded while fn ran: the buffered messages without their level
// marks, one line per message line.
std::string captureLog(const std::function<void()> &fn) {
    LogBuffer::instance().clear();
    fn();
    static const QRegularExpression mark(QStringLiteral("^(🐛|💡|⚠️|⛔) "), QRegularExpression::MultilineOption);
    QStringList lines;
    for (const LogEntry &e : LogBuffer::instance().entries()) lines << QString(e.message).remove(mark);
    return lines.join(QLatin1Char('\n')).toStdString();
}

// The failure text of downloading `url`, or "<no failure>".
std::string downloadFailure(const QString &url) {
    try {
        runTask(SingboxSubscription::fetchNodesFromSubscription(url));
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no failure>";
}

QStringList names(const NodeList &nodes) {
    QStringList out;
    for (const auto &n : nodes) out.append(QString::fromStdString(n["name"].get<std::string>()));
    return out;
}

class SubscriptionTest : public AppTest {
protected:
    void SetUp() override {
        resetRequestStateForTesting();
        SingboxSubscription::setNodeFilterForTesting(QStringLiteral("剩余流量|距离下次重置|套餐到期"));
        ProtoUtils::setBackendTypeForTesting(QStringLiteral("XiaoV2Board"));
    }
    void TearDown() override {
        SingboxSubscription::resetForTesting();
        ProtoUtils::resetBackendTypeForTesting();
        resetRequestStateForTesting();
    }
    // The failure text of a download that the clock ends at `limit`.
    std::string failureAtLimit(const QString &url, std::chrono::milliseconds limit) {
        Running<NodeList> download(SingboxSubscription::fetchNodesFromSubscription(url));
        waitUntil([&] { return download.over() || clock.isWaiting(limit, SteppedClock::Kind::limit); });
        clock.advance(limit);
        try {
            download.result();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "<no failure>";
    }

    SteppedClock clock;
};

} // namespace

TEST(SubscriptionText, PlainListKeepsOrderAndDropsUnknownLines) {
    // Blanks around a line include the wide ones (no-break and ideographic spaces).
    const QString body = QStringLiteral("\u3000") + kVless + QStringLiteral("\u00a0\n\n\r\n   ") + kTrojan +
                         "  \nnot a link\nsocks://x@y:1\n";
    NodeList nodes;
    const std::string log = captureLog([&] { nodes = SingboxSubscription::parseNodesFromSubscriptionText(body); });
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]["protocol"], "vless");
    EXPECT_EQ(nodes[1]["protocol"], "trojan");
    EXPECT_EQ(nodes[1]["name"], "T 1");
    EXPECT_FALSE(nodes[0].contains("rate"));
    EXPECT_NE(log.find("[订阅解析] Base64 → URI 列表, 2 个节点 (vless×1, trojan×1)"), std::string::npos) << log;
}

TEST(SubscriptionText, Base64BodiesDecodeAlsoWhenWrapped) {
    const QByteArray plain = QByteArray(kVless) + "\n" + kSs + "\n" + kVless + "\n" + kTrojan;
    const QString oneLine = QString::fromLatin1(plain.toBase64());
    const QString urlSafe =
        QString::fromLatin1(plain.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QString wrapped;
    for (qsizetype i = 0; i < oneLine.size(); i += 76) wrapped += oneLine.mid(i, 76) + "\r\n";
    for (const QString &body : {oneLine, urlSafe, wrapped}) {
        NodeList nodes;
        const std::string log = captureLog([&] { nodes = SingboxSubscription::parseNodesFromSubscriptionText(body); });
        ASSERT_EQ(nodes.size(), 4u) << body.toStdString();
        EXPECT_EQ(nodes[1]["rawConfig"]["password"], "ss-pass");
        EXPECT_NE(log.find("4 个节点 (vless×2, shadowsocks×1, trojan×1)"), std::string::npos) << log;
    }
    EXPECT_TRUE(SingboxSubscription::parseNodesFromSubscriptionText("  \n ").empty());
}

// Base64 bodies are read four characters at a time: a break at any place is skipped, and
// a foreign character anywhere or "=" past the padding makes the body plain text.
TEST(SubscriptionText, Base64BodyWithABreakOrAFaultAtEveryPlace) {
    const auto count = [](const QString &body) { return SingboxSubscription::parseNodesFromSubscriptionText(body).size(); };
    for (const char *name : {"a", "ab", "abc"}) {  // each length of the last group
        const QString encoded = QString::fromLatin1(
            (QByteArray("vless://b831381d-6324-4d53-ad4f-8cda48b30811@h:1#") + name).toBase64());
        SCOPED_TRACE(encoded.toStdString());
        for (qsizetype i = 0; i <= encoded.size(); ++i) {
            for (const QString &space : {QStringLiteral("\n"), QStringLiteral(" "), QStringLiteral("\u3000")})
                EXPECT_EQ(count(QString(encoded).insert(i, space)), 1u) << i;
            if (i == encoded.size()) continue;
            QString broken = encoded;
            broken[i] = u'*';
            EXPECT_EQ(count(broken), 0u) << i;
        }
        QString unpadded = encoded;
        while (unpadded.endsWith(u'=')) unpadded.chop(1);
        EXPECT_EQ(count(unpadded), 1u);
        EXPECT_EQ(count(encoded + "==="), 0u);
    }
}

TEST(SubscriptionText, NothingRecognisedLogsARedactedExcerpt) {
    const QString body = "socks://user:topsecret@h:1\nplain words\ntuic://uuid-9:pw@h:2?x=1";
    NodeList nodes;
    const std::string log = captureLog([&] { nodes = SingboxSubscription::parseNodesFromSubscriptionText(body); });
    EXPECT_TRUE(nodes.empty());
    // The excerpt stays on the log line: its line breaks are written as escapes.
    EXPECT_NE(log.find("[订阅解析] 未识别到任何节点 (内容前100字: socks://***\\nplain words\\ntuic://***)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
    EXPECT_EQ(log.find("uuid-9"), std::string::npos);
}

TEST_F(SubscriptionTest, NameFilter) {
    NodeList nodes;
    for (const char *name : {"剩余流量：100 GB", "香港 01", "套餐到期：2026-01-01", "日本 02", "距离下次重置流量：3 天"})
        nodes.push_back(json{{"name", name}, {"protocol", "vless"}});
    NodeList kept;
    const std::string log = captureLog([&] { kept = SingboxSubscription::_applyNameFilter(nodes); });
    EXPECT_EQ(names(kept), QStringList({"香港 01", "日本 02"}));
    EXPECT_NE(log.find("[订阅解析] 节点过滤: 5 → 2 (过滤 3 个)"), std::string::npos) << log;

    // ECMAScript syntax, case-sensitive, anywhere in the name.
    SingboxSubscription::setNodeFilterForTesting(QStringLiteral("^日本\\s\\d+$|hk"));
    EXPECT_EQ(names(SingboxSubscription::_applyNameFilter(nodes)).size(), 4);
    // Literal words, one of them in a name that is a number; an empty word matches every name.
    nodes.push_back(json{{"name", 2026}, {"protocol", "vless"}});
    SingboxSubscription::setNodeFilterForTesting(QStringLiteral("01|到期|202"));
    EXPECT_EQ(names(SingboxSubscription::_applyNameFilter(nodes)),
              QStringList({"剩余流量：100 GB", "日本 02", "距离下次重置流量：3 天"}));
    SingboxSubscription::setNodeFilterForTesting(QStringLiteral("日本||香港"));
    EXPECT_TRUE(SingboxSubscription::_applyNameFilter(nodes).empty());
    nodes.pop_back();
    // Missing key, empty pattern and a pattern that does not compile: unchanged.
    for (const std::optional<QString> &pattern :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("([unclosed")}) {
        SingboxSubscription::setNodeFilterForTesting(pattern);
        EXPECT_EQ(SingboxSubscription::_applyNameFilter(nodes).size(), 5u);
    }
}

// The panels announce remaining traffic, the next reset and the plan's expiry as nodes;
// the built-in filter drops all three as the panels write them.
TEST(NameFilter, TheBuiltInFilterDropsThePanelsInformationEntries) {
    SingboxSubscription::resetForTesting();
    NodeList nodes;
    for (const char *name : {"剩余流量：100 GB", "距离下次重置剩余：12 天", "香港 01", "套餐到期：2026-01-01",
                             "距离下次重置流量：3 天", "日本 02"})
        nodes.push_back(json{{"name", name}, {"protocol", "vless"}});
    EXPECT_EQ(names(SingboxSubscription::_applyNameFilter(nodes)), QStringList({"香港 01", "日本 02"}));
}

TEST(SubscriptionUrl, SuffixJoinKeepsTheAddressValid) {
    struct Case {
        const char *url, *suffix, *expected;
    } cases[] = {
        {"https://p.example/s/abcdef", "&flag=", "https://p.example/s/abcdef?flag="},
        {"https://p.example/api/v1/client/subscribe?token=abc", "&flag=", "https://p.example/api/v1/client/subscribe?token=abc&flag="},
        {"https://p.example/s/abc#frag", "&flag=x", "https://p.example/s/abc?flag=x#frag"},
        {"https://p.example/s/abc", "", "https://p.example/s/abc"},
        {"https://p.example/s/abc", "?flag=", "https://p.example/s/abc?flag="},
        {"https://p.example/s/abc", "/clash", "https://p.example/s/abc/clash"},
    };
    for (const Case &c : cases) EXPECT_EQ(SingboxSubscription::joinSuffix(c.url, c.suffix), c.expected) << c.url;
    // The built-in suffix is "&flag=".
    EXPECT_EQ(SingboxSubscription::subscriptionUrlWithSuffix("https://p.example/s/abc"), "https://p.example/s/abc?flag=");
}

TEST_F(SubscriptionTest, DownloadReadsTheBodyAndFilters) {
    FakePanel panel;
    const std::string body = QByteArray(QByteArray(kVless) + "\n" + "vless://u@h:1#剩余流量：1GB\n" + kTrojan)
                                 .toBase64()
                                 .toStdString();
    panel.on("GET", "/s/token-abc", Answer::text(body));
    const QString url = QString::fromStdString(panel.url()) + "/s/token-abc?flag=";
    const NodeList nodes = runTask(SingboxSubscription::fetchNodesFromSubscription("  " + url + " "));
    EXPECT_EQ(names(nodes), QStringList({"V 1", "T 1"}));
    const auto requests = panel.requests("GET", "/s/token-abc");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "RuvaneClient");
    EXPECT_EQ(requests[0].query, "flag=");

    // With the panel client's User-Agent built, the download sends it.
    api_config::setUserAgentForTesting(QStringLiteral("QelmClient/v1.0.0 macos 14.5"));
    runTask(SingboxSubscription::fetchNodesFromSubscription(url));
    EXPECT_EQ(panel.requests("GET", "/s/token-abc").back().header("User-Agent"), "QelmClient/v1.0.0 macos 14.5");
}

// A long body of every protocol, with lines no parser takes, blank lines, CR LF and
// the panel's information entries among the links.
std::string mixedBody(int lines) {
    const std::string vmess =
        "vmess://" + QByteArray(R"({"v":"2","ps":"VM","add":"vm.example","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","net":"ws","tls":"tls"})")
                         .toBase64()
                         .toStdString();
    std::string body;
    for (int i = 0; i < lines; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 13) {
        case 0: body += kVless + n; break;
        case 1: body += "trojan://pw-" + n + "@t" + n + ".example:443?sni=t.example#T%20" + n; break;
        case 2: body += std::string(kSs) + n; break;
        case 3: body += vmess; break;
        case 4: body += "hysteria2://pw@h" + n + ".example:8443/?sni=h.example&mport=20000-30000#H%20" + n; break;
        case 5: body += "hy2://pw@[2001:db8::" + n + "]:443#Y%20" + n; break;
        case 6: body += "anytls://pw@a" + n + ".example:443/?sni=a.example#A%20" + n; break;
        case 7: body += "vless://u@info.example:443#%E5%89%A9%E4%BD%99%E6%B5%81%E9%87%8F%EF%BC%9A" + n + "GB"; break;
        case 8: body += "not a link " + n; break;
        case 9: body += "socks://user:pw@s.example:1080"; break;
        case 10: body += "hysteria2://@h:443"; break;  // no password: refused
        case 11: body += "\r"; break;
        default: body += "  \t"; break;
        }
        body += i % 5 == 0 ? "\r\n" : "\n";
    }
    return body;
}

// Long bodies are read in chunks side by side: the records, their order, the log lines
// and what the filter keeps are those of one pass, for plain and Base64 bodies and
// through the download.
TEST_F(SubscriptionTest, ALongBodyReadInChunksGivesWhatOnePassGives) {
    const std::string body = mixedBody(5000);
    struct Read {
        NodeList nodes, kept;
        std::string log;
    };
    const auto read = [](const QString &text, int chunks) {
        parallel_chunks::setMostChunksForTesting(chunks);
        Read r;
        r.log = captureLog([&] { r.kept = SingboxSubscription::_applyNameFilter(r.nodes = SingboxSubscription::parseNodesFromSubscriptionText(text)); });
        parallel_chunks::setMostChunksForTesting(std::nullopt);
        return r;
    };
    std::optional<Read> plainSerial;
    for (const QString &text : {QString::fromStdString(body), QString::fromLatin1(QByteArray::fromStdString(body).toBase64())}) {
        const Read serial = read(text, 1);
        ASSERT_EQ(serial.nodes.size(), 385u * 8);
        EXPECT_EQ(serial.kept.size(), 385u * 7);
        EXPECT_NE(serial.log.find("3080 个节点 (vless×770, trojan×385, shadowsocks×385, vmess×385, hysteria2×770, anytls×385)"),
                  std::string::npos) << serial.log;
        EXPECT_NE(serial.log.find("节点过滤: 3080 → 2695 (过滤 385 个)"), std::string::npos) << serial.log;
        const Read chunked = read(text, 5);
        EXPECT_TRUE(chunked.nodes == serial.nodes);
        EXPECT_TRUE(chunked.kept == serial.kept);
        EXPECT_EQ(chunked.log, serial.log);
        if (!plainSerial) plainSerial = serial;
    }

    // The download reads the body on a worker and logs here what one pass logs.
    FakePanel panel;
    // Served as bytes: the server would spend seconds compressing a text body this long.
    panel.on("GET", "/s/long", Answer::text(body, 200, "application/octet-stream"));
    NodeList downloaded;
    const std::string log = captureLog([&] {
        downloaded = runTask(SingboxSubscription::fetchNodesFromSubscription(QString::fromStdString(panel.url()) + "/s/long"));
    });
    EXPECT_TRUE(downloaded == plainSerial->kept);
    EXPECT_NE(log.find("[订阅解析] 下载订阅指定订阅链接\n" + plainSerial->log), std::string::npos) << log;
}

// The download reads on a pool thread, whose chunks queue on the same pool: with one pool
// thread the waiting reader runs the queued chunks itself.
TEST(SubscriptionText, ALongBodyIsReadOnAPoolOfOneThread) {
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    parallel_chunks::setMostChunksForTesting(4);
    const QString body = QString::fromStdString(mixedBody(2600));
    QFuture<size_t> reading = QtConcurrent::run([&] { return SingboxSubscription::parseNodesFromSubscriptionText(body).size(); });
    // A reader that waits for chunks nobody runs never ends: the test's own limit (CTest's)
    // ends it then.
    while (!reading.isFinished()) QThread::msleep(5);
    EXPECT_EQ(reading.result(), 200u * 8);
    parallel_chunks::setMostChunksForTesting(std::nullopt);
    pool->setMaxThreadCount(threads);
}

TEST_F(SubscriptionTest, DownloadFailuresReachTheCallerWithoutTheAddress) {
    FakePanel panel;
    panel.on("GET", "/s/secret-token", Answer::text("gone", 404));
    panel.on("GET", "/bad-utf8", Answer::text(std::string("vless://\xff\xfe@h:1")));
    auto never = std::make_shared<fakepanel::Gate>();
    panel.on("GET", "/slow", Answer::text("x").until(never));
    const QString base = QString::fromStdString(panel.url());

    const std::string notFound = downloadFailure(base + "/s/secret-token?token=also-secret");
    EXPECT_NE(notFound.find("404"), std::string::npos) << notFound;
    EXPECT_EQ(notFound.find("secret"), std::string::npos) << notFound;
    EXPECT_NE(downloadFailure(base + "/bad-utf8"), "<no failure>");

    EXPECT_EQ(failureAtLimit(base + "/slow", platform::durations::subscriptionConnectTimeout()), "订阅下载失败: 连接超时");

    // Refused before any request: blank, and anything but http or https.
    EXPECT_EQ(downloadFailure("   "), "订阅地址为空");
    const size_t before = panel.count();
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:alert(1)", "127.0.0.1/s/x"})
        EXPECT_NE(downloadFailure(url), "<no failure>") << url;
    EXPECT_EQ(panel.count(), before);
}

TEST_F(SubscriptionTest, DownloadVerifiesCertificates) {
    fakepanel::Options options;
    options.tls = true;
    FakePanel panel(options);
    panel.on("GET", "/s/x", Answer::text(kVless));
    EXPECT_THROW(runTask(SingboxSubscription::fetchNodesFromSubscription(QString::fromStdString(panel.url()) + "/s/x")),
                 std::exception);
}

namespace {

json server(const char *type, const char *name, json extra = json::object()) {
    json r = {{"type", type}, {"name", name}, {"host", "n.example"}, {"port", 443}};
    r.update(extra);
    return r;
}

} // namespace

// The panel client with its User-Agent already built (the usual state once the
// application has talked to the panel).
void pointApiAt(const FakePanel &panel) {
    PanelSession::instance().setApiBase(QString::fromStdString(panel.url()));
    api_config::setUserAgentForTesting(QStringLiteral("QelmClient/v1.0.0 linux 6"));
}

TEST_F(SubscriptionTest, PanelListComesFirst) {
    FakePanel panel;
    pointApiAt(panel);
    panel.on("GET", "/api/v1/user/server/fetch",
             Answer::data(json::array({server("vless", "A", {{"rate", 1.5}}), server("tuic", "B", {{"version", 5}}),
                                       server("trojan", "C", {{"rate", nullptr}}), "not an object"})));
    panel.on("GET", "/s/x", Answer::text(kVless));
    NodeList nodes;
    const std::string log = captureLog([&] {
        nodes = runTask(SingboxSubscription::fetchNodes(QString::fromStdString(panel.url()) + "/s/x", "acc-uuid"));
    });
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]["name"], "A");
    EXPECT_EQ(nodes[0]["uuid"], "acc-uuid");
    EXPECT_EQ(nodes[0]["rate"], 1.5);
    EXPECT_EQ(nodes[1]["rawConfig"]["password"], "acc-uuid");
    EXPECT_FALSE(nodes[1].contains("rate"));
    EXPECT_EQ(panel.count("GET", "/s/x"), 0u);
    EXPECT_NE(log.find("[节点获取] 跳过不支持的原生节点: type=tuic, version=5, name=B"), std::string::npos) << log;
    EXPECT_NE(log.find("[节点获取] 原生接口返回 2 个节点"), std::string::npos) << log;
    EXPECT_EQ(log.find("acc-uuid"), std::string::npos) << log;
}

TEST_F(SubscriptionTest, PanelNamesAllFilteredGiveAnEmptyListWithoutFallback) {
    FakePanel panel;
    pointApiAt(panel);
    panel.on("GET", "/api/v1/user/server/fetch",
             Answer::data(json::array({server("vmess", "剩余流量：1 GB"), server("ss", "套餐到期：明天")})));
    panel.on("GET", "/s/x", Answer::text(kVless));
    const NodeList nodes =
        runTask(SingboxSubscription::fetchNodes(QString::fromStdString(panel.url()) + "/s/x", "acc-uuid"));
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(panel.count("GET", "/s/x"), 0u);
}

TEST_F(SubscriptionTest, FallsBackToTheSubscriptionLink) {
    FakePanel panel;
    pointApiAt(panel);
    panel.on("GET", "/s/x", Answer::text(std::string(kVless) + "\n" + kTrojan));
    const QString url = QString::fromStdString(panel.url()) + "/s/x";

    // Every server skipped: an empty uuid makes the VLESS and Trojan links unreadable.
    panel.on("GET", "/api/v1/user/server/fetch",
             Answer::data(json::array({server("vless", "A"), server("trojan", "B"), server("foo", "C")})));
    std::string log = captureLog([&] { EXPECT_EQ(runTask(SingboxSubscription::fetchNodes(url, "")).size(), 2u); });
    EXPECT_NE(log.find("[节点获取] 原生节点 URI 解析失败: type=vless, uri=vless://***"), std::string::npos) << log;
    EXPECT_NE(log.find("[节点获取] 原生接口无数据，回退订阅链接"), std::string::npos) << log;
    EXPECT_NE(log.find("[订阅解析] 下载订阅指定订阅链接"), std::string::npos) << log;

    // "data" that is no list.
    panel.on("GET", "/api/v1/user/server/fetch", Answer::data(json{{"a", 1}}));
    EXPECT_EQ(runTask(SingboxSubscription::fetchNodes(url, "u")).size(), 2u);

    // A failing panel call.
    panel.on("GET", "/api/v1/user/server/fetch", Answer::json(json{{"message", "boom"}}, 500));
    log = captureLog([&] { EXPECT_EQ(runTask(SingboxSubscription::fetchNodes(url, "u")).size(), 2u); });
    EXPECT_NE(log.find("[节点获取] 原生接口失败，回退订阅链接: "), std::string::npos) << log;
    EXPECT_EQ(panel.count("GET", "/s/x"), 3u);

    // The fallback's failure reaches the caller.
    panel.on("GET", "/s/x", Answer::text("no", 403));
    EXPECT_THROW(runTask(SingboxSubscription::fetchNodes(url, "u")), std::exception);
}

// A node list past its cap (far above any panel) is refused: a subscription's text is
// read no further than just past it, and the panel's server list is refused before any
// server is converted, with no fall-back to the subscription link. A subscription at the
// cap is taken; lines that hold no node do not count.
TEST_F(SubscriptionTest, ANodeListPastTheCapIsRefused) {
    const size_t cap = TooManyNodesError::kMaxNodes;
    const auto repeated = [](const std::string &part, size_t count) {
        std::string out;
        out.reserve(part.size() * count);
        for (size_t i = 0; i < count; ++i) out += part;
        return out;
    };
    const auto links = [&](size_t count) { return repeated(std::string(kSs) + '\n', count); };
    const QString atTheCap = QString::fromStdString(links(cap) + "not a link\nss://x\n");
    EXPECT_EQ(SingboxSubscription::parseNodesFromSubscriptionText(atTheCap).size(), cap);

    FakePanel panel;
    pointApiAt(panel);
    panel.on("GET", "/s/x", Answer::text(links(cap + 1), 200, "application/octet-stream"));
    const QString url = QString::fromStdString(panel.url()) + "/s/x";
    EXPECT_EQ(downloadFailure(url), "节点数超过 50000 个的上限，已拒绝");

    // The entries are not even looked at.
    panel.on("GET", "/api/v1/user/server/fetch",
             Answer::text("{\"data\":[" + repeated("{},", cap) + "{}]}", 200, "application/json"));
    EXPECT_THROW(runTask(SingboxSubscription::fetchNodes(url, "acc-uuid")), TooManyNodesError);
    EXPECT_EQ(panel.count("GET", "/s/x"), 1u);
}

TEST_F(SubscriptionTest, DownloadPastTheCapOrCutShortFailsWithAClearMessage) {
    DripServer oversized(QByteArray(SingboxSubscription::kMaxSubscriptionBytes + 1024, 'a'), std::chrono::milliseconds(1),
                         true);
    oversized.setChunk(4 * 1024 * 1024);
    EXPECT_EQ(downloadFailure(oversized.url()), "订阅下载失败: 订阅内容超过 32 MB 上限");

    // A success status whose body cannot be read: no empty node list as if all were well.
    DripServer broken(QByteArray("not gzip at all"), std::chrono::milliseconds(1), true);
    broken.setChunk(1024);
    broken.addHeader("Content-Encoding", "gzip");
    EXPECT_EQ(downloadFailure(broken.url()).rfind("订阅下载失败: ", 0), 0u);
}

TEST_F(SubscriptionTest, ADrippingDownloadEndsAtTheReceiveLimit) {
    // The head comes at once; the body drips for far longer than its own limit.
    DripServer drip(QByteArray(kVless).repeated(20), std::chrono::milliseconds(40), true);
    EXPECT_EQ(failureAtLimit(drip.url(), platform::durations::subscriptionReceiveTimeout()), "订阅下载失败: 接收超时");
}

TEST_F(SubscriptionTest, DeeplyNestedLinksAndPanelAnswersAreRefusedWithoutACrash) {
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray deepObject = "{\"add\":" + deep + ",\"port\":443,\"id\":\"u\"}";
    NodeList nodes;
    for (const QByteArray &inner : {deep, deepObject}) {
        const QString link = "vmess://" + QString::fromLatin1(inner.toBase64());
        EXPECT_FALSE(SingboxSubscription::_parseNodeUri(link));
        nodes = SingboxSubscription::parseNodesFromSubscriptionText(link + "\n" + kTrojan);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0]["protocol"], "trojan");
    }

    FakePanel panel;
    pointApiAt(panel);
    panel.on("GET", "/api/v1/user/server/fetch",
             Answer::text("{\"data\":" + deep.toStdString() + "}", 200, "application/json"));
    panel.on("GET", "/s/x", Answer::text(kVless));
    nodes = runTask(SingboxSubscription::fetchNodes(QString::fromStdString(panel.url()) + "/s/x", "u"));
    EXPECT_EQ(names(nodes), QStringList{"V 1"});
}
