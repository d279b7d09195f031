// What a request can make the root daemon do with files: configurations are taken only
// from the registered user's support directory, and the core runs only the daemon's
// checked copy of them, in the daemon's own directory.
#include "helper_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using nlohmann::json;

namespace {

// A user that is not the registered one.
constexpr uid_t kOtherUser = 65534;

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

json readJson(const QString &path) { return json::parse(readText(path).toStdString(), nullptr, false); }

uid_t ownerOf(const QString &path) {
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_uid;
}

json refusal(const std::string &error) { return json{{"ok", false}, {"error", error}}; }

// Waits until every thread of a process has stopped (after SIGSTOP).
bool waitStopped(pid_t pid) {
    const QString tasks = "/proc/" + QString::number(pid) + "/task";
    for (int i = 0; i < 500; ++i) {
        bool all = true;
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString stat = readText(tasks + "/" + task + "/stat");
            const auto close = stat.lastIndexOf(')');
            if (close < 0 || stat.mid(close + 2, 1) != "T") all = false;
        }
        if (all) return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace

TEST_F(HelperDaemon, StartTakesOnlyRegularFilesOfTheRegisteredUserInTheSupportDirectory) {
    start();
    const QString good = box.coreConfig("cfg", kGoodCore);
    ASSERT_EQ(call({{"cmd", "start"}, {"config", good.toStdString()}}), (json{{"ok", true}}));

    const QString support = box.supportDir();
    writeFile(box.work() + "/outside/config.json", readText(good).toUtf8());
    QFile::link(good, support + "/link.json");
    QFile::link(box.work() + "/outside", support + "/linked");
    QFile::link("/etc/shadow", support + "/shadow.json");
    writeFile(support + "/foreign.json", readText(good).toUtf8());
    ASSERT_EQ(::chown(QFile::encodeName(support + "/foreign.json").constData(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(support + "/fifo.json").constData(), 0600), 0);
    QDir().mkpath(support + "/folder.json");

    // Every refused path gets the same answer, whether the file exists or not and
    // whoever may read it.
    const QStringList refusedPaths = {
        "/etc/shadow",
        "/etc/no-such-file.json",
        box.work() + "/outside/config.json",
        support + "/../outside/config.json",
        support + "//cfg/config.json",
        support + "/./cfg/config.json",
        "cfg/config.json",
        support,
        support + "/",
        support + "/link.json",
        support + "/linked/config.json",
        support + "/shadow.json",
        support + "/foreign.json",
        support + "/fifo.json",
        support + "/folder.json",
        support + "/missing.json",
    };
    for (const QString &path : refusedPaths) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(call({{"cmd", "start"}, {"config", path.toStdString()}}),
                  refusal("config not found: " + path.toStdString()));
    }
    // A path with a NUL byte inside is no path of the support directory either.
    const std::string withNul = good.toStdString() + std::string(1, '\0') + "x";
    EXPECT_EQ(call({{"cmd", "start"}, {"config", withNul}}), refusal("config not found: " + withNul));
    // The running core was never touched.
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", true}}));
    EXPECT_FALSE(QFileInfo::exists(support + "/cfg/int.log"));
}

TEST(HelperDaemonSupport, ASupportDirectoryOfAnotherUserOrNoneRegisteredServesNoConfiguration) {
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "directory of another user" : "no directory registered");
        HelperSandbox box;
        json meta = {{"gui", ownExecutable().toStdString()}, {"uid", ::getuid()}};
        if (!registered) meta["support"] = nullptr;
        box.installForDaemon(meta);
        const QString config = box.coreConfig("cfg", kGoodCore);
        if (registered) {
            ASSERT_EQ(::chown(QFile::encodeName(box.supportDir()).constData(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_TRUE(box.startDaemon());
        EXPECT_EQ(helperCall(box.socketPath(), {{"cmd", "start"}, {"config", config.toStdString()}}),
                  refusal("config not found: " + config.toStdString()));
    }
}

TEST_F(HelperDaemon, TheCoreRunsADaemonOwnedCopyWithItsFilesPointedIntoItsDirectory) {
    start();
    const QString support = box.supportDir();
    writeFile(support + "/geoip-cn.srs", "SRS\x01geoip");
    writeFile(support + "/cfg/geosite-cn.srs", "SRS\x01geosite");
    const json extra = {
        {"log", {{"level", "warn"}}},
        {"experimental",
         {{"cache_file", {{"enabled", true}, {"path", "/etc/evil.db"}, {"store_fakeip", true}}},
          {"clash_api", {{"external_controller", "127.0.0.1:12459"}}}}},
        // The last ports of the client's ranges.
        {"inbounds", {{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "0.0.0.0"}, {"listen_port", 12469}}}},
        {"route",
         {{"rule_set",
           {{{"tag", "geoip-cn"}, {"type", "local"}, {"format", "binary"}, {"path", (support + "/geoip-cn.srs").toStdString()}},
            {{"tag", "geosite-cn"}, {"type", "local"}, {"format", "binary"}, {"path", "geosite-cn.srs"}}}}}},
        // Paths that are parts of addresses are no files.
        {"outbounds",
         {{{"type", "vless"},
           {"tag", "n"},
           {"server", "n.example.com"},
           {"server_port", 443},
           {"uuid", "u"},
           {"transport", {{"type", "ws"}, {"path", "/ws"}, {"headers", {{"Host", "cdn.example.com"}}}}}}}},
    };
    const QString config = box.coreConfig("cfg", kGoodCore, extra);
    ASSERT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}), (json{{"ok", true}}));

    // The core was started on the copy, in the daemon's directory (only there does the
    // test core find its "run" script), and nothing was made where the members pointed.
    ASSERT_TRUE(waitForFile(support + "/cfg/env.log"));
    EXPECT_EQ(readText(box.coreLogPath()), "started -c " + box.coreConfigCopy() + "\n");
    const QString dir = box.coreWorkDir();
    EXPECT_EQ(fileMode(dir), 0700);
    EXPECT_EQ(ownerOf(dir), 0u);
    EXPECT_EQ(fileMode(box.coreConfigCopy()), 0600);
    json expected = readJson(config);
    expected["experimental"]["cache_file"]["path"] = (dir + "/cache.db").toStdString();
    expected["route"]["rule_set"][0]["path"] = (dir + "/rule-set-0-geoip-cn.srs").toStdString();
    expected["route"]["rule_set"][1]["path"] = (dir + "/rule-set-1-geosite-cn.srs").toStdString();
    EXPECT_EQ(readJson(box.coreConfigCopy()), expected);
    EXPECT_EQ(readText(dir + "/rule-set-0-geoip-cn.srs"), "SRS\x01geoip");
    EXPECT_EQ(readText(dir + "/rule-set-1-geosite-cn.srs"), "SRS\x01geosite");
    EXPECT_EQ(fileMode(dir + "/rule-set-0-geoip-cn.srs"), 0600);
    EXPECT_FALSE(QFileInfo::exists("/etc/evil.db"));
}

// A file named by many rule sets is read and copied once, the copies of one start stay
// within a total, a start removes the copies an earlier start made, and a stop all.
TEST_F(HelperDaemon, RuleSetFilesAreCopiedOnceWithinATotalAndEarlierCopiesGo) {
    start();
    const QString support = box.supportDir();
    const QString dir = box.coreWorkDir();
    auto ruleSets = [](const QStringList &paths) {
        json sets = json::array();
        for (int i = 0; i < paths.size(); ++i)
            sets.push_back({{"tag", "set-" + std::to_string(i)}, {"type", "local"}, {"format", "binary"},
                            {"path", paths[i].toStdString()}});
        return json{{"route", {{"rule_set", sets}}}};
    };
    auto copies = [&] { return QDir(dir).entryList({"rule-set-*"}, QDir::Files, QDir::Name); };
    const QByteArray big(8 * 1024 * 1024, 'x');
    writeFile(support + "/big.srs", big);
    QStringList same;
    for (int i = 0; i < 24; ++i) same << support + "/big.srs";
    const QString config = box.coreConfig("cfg", kGoodCore, ruleSets(same));
    ASSERT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}), (json{{"ok", true}}));
    EXPECT_EQ(copies(), QStringList{"rule-set-0-big.srs"});
    EXPECT_EQ(QFileInfo(dir + "/rule-set-0-big.srs").size(), big.size());
    const json copied = readJson(box.coreConfigCopy());
    for (const auto &set : copied["route"]["rule_set"])
        EXPECT_EQ(set["path"], (dir + "/rule-set-0-big.srs").toStdString());

    writeFile(support + "/small.srs", "SRS");
    box.coreConfig("cfg", kGoodCore, ruleSets({support + "/small.srs"}));
    ASSERT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}), (json{{"ok", true}}));
    EXPECT_EQ(copies(), QStringList{"rule-set-0-small.srs"});

    // Distinct files above the total are refused; the running core keeps its copies.
    const QByteArray part(22 * 1024 * 1024, 'y');
    for (const char *name : {"/a.srs", "/b.srs", "/c.srs"}) writeFile(support + name, part);
    box.coreConfig("cfg", kGoodCore, ruleSets({support + "/a.srs", support + "/b.srs", support + "/c.srs"}));
    EXPECT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}),
              refusal("rule sets too large: " + (support + "/c.srs").toStdString()));
    EXPECT_EQ(copies(), QStringList{"rule-set-0-small.srs"});
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", true}}));

    // A stop removes them with the core they were copied for.
    EXPECT_EQ(call({{"cmd", "stop"}})["ok"], true);
    EXPECT_TRUE(copies().isEmpty());
}

TEST_F(HelperDaemon, AReloadCopiesTheConfigurationAgainAndKeepsTheRunningOneWhenRefused) {
    start();
    const auto generation = [](int n) { return json{{"ntp", {{"server_port", n}}}}; };
    const QString config = box.coreConfig("cfg", kGoodCore, generation(1));
    const QString hup = box.supportDir() + "/cfg/hup.log";
    ASSERT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}), (json{{"ok", true}}));
    ASSERT_TRUE(waitForFile(box.supportDir() + "/cfg/env.log"));  // its signal handlers are set

    box.coreConfig("cfg", kGoodCore, generation(2));
    ASSERT_EQ(call({{"cmd", "reload"}}), (json{{"ok", true}}));
    EXPECT_TRUE(waitForFile(hup));
    EXPECT_EQ(readJson(box.coreConfigCopy())["ntp"]["server_port"], 2);

    // Refused now: no signal, and the core keeps the copy it runs with.
    json refused = generation(3);
    refused["outbounds"] = {{{"type", "vless"}, {"tls", {{"certificate_path", "/etc/shadow"}}}}};
    box.coreConfig("cfg", kGoodCore, refused);
    EXPECT_EQ(call({{"cmd", "reload"}}), refusal("config refused: unexpected outbounds[0].tls.certificate_path"));
    QFile::remove(config);
    QFile::link("/etc/shadow", config);
    EXPECT_EQ(call({{"cmd", "reload"}}), refusal("config not found: " + config.toStdString()));
    EXPECT_EQ(readJson(box.coreConfigCopy())["ntp"]["server_port"], 2);
    EXPECT_EQ(readText(hup), "HUP\n");
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", true}}));
}

// The core reads member names without regard to letter case and takes one value where a
// list belongs: whatever lies outside what the client writes is refused with one answer
// and never reaches the core's copy.
TEST_F(HelperDaemon, AnythingOutsideTheClientsShapeIsRefusedAndNeverReachesTheCore) {
    start();
    const std::string support = box.supportDir().toStdString();
    writeFile(box.supportDir() + "/r.srs", "SRS");
    struct Case {
        const char *members; // the document's members, "@S@" standing for the support directory
        const char *where;   // what the refusal names
    };
    const Case cases[] = {
        // Files named in any letter case.
        {R"("log":{"level":"warn","output":"/etc/evil.log"})", "log.output"},
        {R"("log":{"Output":"/etc/evil.log"})", "log.Output"},
        {R"("log":{"OUTPUT":"/etc/evil.log"})", "log.OUTPUT"},
        {R"("Log":{"level":"warn"})", "Log"},
        {R"("experimental":{"cache_file":{"enabled":true,"Path":"/etc/shadow"}})", "experimental.cache_file.Path"},
        {R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:12440","external_ui":"/"}})",
         "experimental.clash_api.external_ui"},
        {R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:12440","External_UI":"/"}})",
         "experimental.clash_api.External_UI"},
        {R"("route":{"rule_set":[{"type":"local","tag":"r","format":"binary","Path":"/etc/shadow"}]})",
         "route.rule_set[0].Path"},
        {R"("route":{"rule_set":[{"type":"local","tag":"r","format":"binary","path":"@S@/r.srs","Path":"/etc/shadow"}]})",
         "route.rule_set[0].Path"},
        {R"("outbounds":[{"type":"trojan","tag":"t","tls":{"enabled":true,"certificate_path":"/etc/ca.pem"}}])",
         "outbounds[0].tls.certificate_path"},
        {R"("outbounds":[{"type":"trojan","tag":"t","tls":{"enabled":true,"Certificate_Path":"/etc/ca.pem"}}])",
         "outbounds[0].tls.Certificate_Path"},
        {R"("outbounds":[{"type":"vless","tag":"v","tls":{"Key_PATH":"/etc/ssl/private/k.pem"}}])",
         "outbounds[0].tls.Key_PATH"},
        {R"("outbounds":[{"type":"vless","tag":"v","tls":{"\u212Aey_path":"/etc/ssl/private/k.pem"}}])",
         "outbounds[0].tls.\xE2\x84\xAA" "ey_path"},
        {R"("outbounds":[{"type":"vless","tag":"v","PRIVATE_KEY_PATH":"/root/.ssh/id_ed25519"}])",
         "outbounds[0].PRIVATE_KEY_PATH"},
        {R"("outbounds":[{"type":"shadowsocks","tag":"s","plugin":"v2ray-plugin","plugin_opts":"tls;c\\ert=/etc/shadow"}])",
         "outbounds[0].plugin_opts"},
        {R"("dns":{"servers":[{"type":"udp","tag":"u","server":"1.1.1.1","Path":"/etc/hosts"}]})", "dns.servers[0].Path"},
        {R"("endpoints":[{"type":"tailscale","tag":"t","State_Directory":"/var/lib/x"}])", "endpoints"},
        {R"("certificate":{"certificate_directory_path":["/etc/ssl"]})", "certificate"},
        {R"("route":{"geoip":{"path":"/etc/geoip.db"}})", "route.geoip"},
        // Kinds the client never writes: a server inbound, programs and file readers.
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":12450,"masquerade":"file:///"}])",
         "inbounds[0].masquerade"},
        {R"("inbounds":[{"type":"hysteria2","tag":"h","listen":"127.0.0.1","masquerade":"file:///"}])", "inbounds[0].type"},
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"192.0.2.7","listen_port":12450}])", "inbounds[0].listen"},
        {R"("experimental":{"clash_api":{"external_controller":"0.0.0.0:12440"}})",
         "experimental.clash_api.external_controller"},
        // Ports the client never chooses: a root listener on a system service's port.
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"0.0.0.0","listen_port":22}])", "inbounds[0].listen_port"},
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"0.0.0.0","listen_port":80}])", "inbounds[0].listen_port"},
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":12449}])", "inbounds[0].listen_port"},
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":12470}])", "inbounds[0].listen_port"},
        {R"("inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":18446744073709551615}])",
         "inbounds[0].listen_port"},
        {R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:631"}})",
         "experimental.clash_api.external_controller"},
        {R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:12460"}})",
         "experimental.clash_api.external_controller"},
        {R"("outbounds":[{"type":"tor","tag":"t"}])", "outbounds[0].type"},
        {R"("outbounds":[{"type":"ssh","tag":"s","private_key_path":"/root/.ssh/id_ed25519"}])", "outbounds[0].type"},
        {R"("dns":{"servers":[{"type":"hosts","tag":"h","path":"/etc/hosts"}]})", "dns.servers[0].type"},
        {R"("route":{"rule_set":[{"type":"remote","tag":"r","url":"https://example.invalid/r.srs"}]})",
         "route.rule_set[0].type"},
        // One object where a list belongs, one value where a list of them belongs.
        {R"("route":{"rule_set":{"type":"local","tag":"r","format":"binary","path":"/etc/shadow"}})", "route.rule_set"},
        {R"("dns":{"servers":{"type":"hosts","tag":"h","path":"/etc/hosts"}})", "dns.servers"},
        {R"("inbounds":{"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":12450})", "inbounds"},
        {R"("outbounds":{"type":"direct","tag":"d"})", "outbounds"},
        {R"("route":{"rules":[{"domain":"example.com","outbound":"direct"}]})", "route.rules[0].domain"},
        // A name given twice: the core may read the other one.
        {R"("log":{"level":"warn"},"log":{"output":"/etc/evil.log"})", "log"},
        {R"("experimental":{"cache_file":{"enabled":true,"path":"a.db","path":"/etc/shadow"}})",
         "experimental.cache_file.path"},
        {R"("route":{"rule_set":[{"type":"local","tag":"r","format":"binary","path":"@S@/r.srs","path":"/etc/shadow"}]})",
         "route.rule_set[0].path"},
    };
    int reached = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QString config = box.coreConfig("case" + QString::number(i), kGoodCore);
        QString members = QString::fromUtf8(cases[i].members);
        members.replace("@S@", QString::fromStdString(support));
        writeFile(config, ("{" + members + "}").toUtf8());
        SCOPED_TRACE(members.toStdString());
        EXPECT_EQ(call({{"cmd", "start"}, {"config", config.toStdString()}}),
                  refusal(std::string("config refused: unexpected ") + cases[i].where));
        if (QFileInfo::exists(box.coreConfigCopy())) {
            ++reached;
            QFile::remove(box.coreConfigCopy());
        }
    }
    EXPECT_EQ(reached, 0);
    EXPECT_TRUE(QDir(box.coreWorkDir()).entryList({"rule-set-*"}).isEmpty());

    // Not an object, nested past any real configuration, and too large.
    const QString text = box.supportDir() + "/text.json";
    writeFile(text, "[1, 2]");
    EXPECT_EQ(call({{"cmd", "start"}, {"config", text.toStdString()}}), refusal("config refused: not a JSON object"));
    writeFile(text, "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    EXPECT_EQ(call({{"cmd", "start"}, {"config", text.toStdString()}}),
              refusal("config refused: not JSON, or nested too deeply"));
    writeFile(text, "{\"pad\":\"" + QByteArray(8 * 1024 * 1024, 'x') + "\"}");
    EXPECT_EQ(call({{"cmd", "start"}, {"config", text.toStdString()}}),
              refusal("config too large: " + text.toStdString()));
    EXPECT_EQ(call({{"cmd", "status"}}), (json{{"ok", true}, {"running", false}}));
}

TEST_F(HelperDaemon, AnErrorLineThatIsNotUtf8StillGivesOneJsonReply) {
    box.setTimeScale(1);
    start();
    const QString config = box.coreConfig("bad", "printf 'FATAL \\377\\376 broken\\n' >&2\nexit 1\n");
    const auto reply = helperRequest(box.socketPath(), json{{"cmd", "start"}, {"config", config.toStdString()}}.dump() + "\n",
                                     false, 15000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->find('\n'), std::string::npos);
    const json parsed = json::parse(*reply, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << *reply;
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_EQ(parsed["error"], "FATAL \xEF\xBF\xBD\xEF\xBF\xBD broken");
}

// The peer check reads the executable of the connecting process, which may connect and
// then replace itself with the registered executable. Whoever wins that race gets what
// every request gets: the daemon's core copy, run with a checked copy of a file that the
// registered user owns.
TEST(HelperDaemonRace, ACallerThatExecsTheRegisteredProgramGainsOnlyTheCheckedCore) {
    // The system's interpreter (not a wrapper script that runs it).
    const QString python = QFileInfo("/usr/bin/python3").canonicalFilePath();
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    HelperSandbox box;
    box.installForDaemon(json{{"gui", python.toStdString()}, {"uid", ::getuid()}});
    const QString evil = box.work() + "/evil.db";
    const QString config = box.coreConfig("cfg", kGoodCore, {{"experimental", {{"cache_file", {{"path", evil.toStdString()}}}}}});
    const QString refused = box.coreConfig("refused", kGoodCore, {{"log", {{"output", evil.toStdString()}}}});
    ASSERT_TRUE(box.startDaemon());
    const pid_t daemon = pid_t(box.daemon()->processId());

    // Run by this test program (not the registered one): connect while the daemon is
    // held, become the registered program, then send a request on the connection.
    auto raceWith = [&](const json &request) -> std::string {
        const QString out = box.work() + "/race.out";
        QFile::remove(out);
        const std::string script = "import os, socket\n"
                                   "s = socket.socket(fileno=3)\n"
                                   "s.sendall(os.environ['REQ'].encode() + b'\\n')\n"
                                   "open(os.environ['OUT'], 'wb').write(s.recv(65536))\n";
        const QByteArray sock = QFile::encodeName(box.socketPath());
        const std::string req = "REQ=" + request.dump(), outVar = "OUT=" + out.toStdString();
        const QByteArray py = QFile::encodeName(python);
        ::kill(daemon, SIGSTOP);
        EXPECT_TRUE(waitStopped(daemon));
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, sock.constData(), size_t(sock.size()) + 1);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) ::_exit(2);
            ::dup2(fd, 3);
            const char *argv[] = {"python3", "-c", script.c_str(), nullptr};
            const char *envp[] = {req.c_str(), outVar.c_str(), nullptr};
            ::execve(py.constData(), const_cast<char **>(argv), const_cast<char **>(envp));
            ::_exit(3);
        }
        // Let the daemon look at the peer only once it has become the registered program.
        for (int i = 0; i < 500 && executableOf(child) != python; ++i) QThread::msleep(10);
        EXPECT_EQ(executableOf(child), python);
        ::kill(daemon, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, 0);
        return readText(out).trimmed().toStdString();
    };

    EXPECT_EQ(json::parse(raceWith({{"cmd", "start"}, {"config", "/etc/shadow"}}), nullptr, false),
              refusal("config not found: /etc/shadow"));
    EXPECT_EQ(json::parse(raceWith({{"cmd", "start"}, {"config", refused.toStdString()}}), nullptr, false),
              refusal("config refused: unexpected log.output"));
    EXPECT_EQ(json::parse(raceWith({{"cmd", "start"}, {"config", config.toStdString()}}), nullptr, false),
              (json{{"ok", true}}));
    // What runs is the daemon's core copy on its own copy, which writes no log file.
    const QRegularExpression started("core started pid=(\\d+)");
    const auto m = started.match(box.daemonStderr());
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(executableOf(pid_t(m.captured(1).toInt())), box.corePath());
    ASSERT_TRUE(waitForFile(box.supportDir() + "/cfg/env.log"));
    EXPECT_EQ(readText(box.coreLogPath()), "started -c " + box.coreConfigCopy() + "\n");
    EXPECT_EQ(readJson(box.coreConfigCopy())["experimental"]["cache_file"]["path"],
              (box.coreWorkDir() + "/cache.db").toStdString());
    EXPECT_FALSE(QFileInfo::exists(evil));
    EXPECT_EQ(box.stopDaemon(), 0);
}

TEST(HelperDaemonPeers, RefusedPeersAreLoggedAtALimitedRate) {
    HelperSandbox box;
    box.installForDaemon(json{{"gui", "/opt/QELM/QELM"}, {"uid", ::getuid()}});
    ASSERT_TRUE(box.startDaemon());
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 200; ++i) helperRequest(box.socketPath(), "{\"cmd\":\"version\"}\n", false, 2000);
    // Five lines in each window of 10 s (2.5 s at the tests' time scale).
    const QString refusedLine = "rejected peer: " + ownExecutable() + "\n";
    const int windows = 1 + int(t.elapsed() / 2500);
    EXPECT_GE(box.daemonStderr().count(refusedLine), 5);
    EXPECT_LE(box.daemonStderr().count(refusedLine), 5 * windows);

    // Once the window has passed, the next refusal reports how many went unlogged.
    const QRegularExpression summary("rejected peer: (\\d+) more refusals not logged");
    for (int i = 0; i < 200 && !summary.match(box.daemonStderr()).hasMatch(); ++i) {
        QThread::msleep(50);
        helperRequest(box.socketPath(), "{\"cmd\":\"version\"}\n", false, 2000);
    }
    const auto m = summary.match(box.daemonStderr());
    ASSERT_TRUE(m.hasMatch()) << box.daemonStderr().toStdString();
    EXPECT_GE(m.captured(1).toInt(), 200 - 5 * windows);
}

// A refused peer's executable path is the caller's to choose: a line feed in it cannot
// forge a line of the root log.
TEST(HelperDaemonPeers, APeerPathWithALineFeedStaysOnItsLogLine) {
    const QString python = QFileInfo("/usr/bin/python3").canonicalFilePath();
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    HelperSandbox box;
    box.installForDaemon(json{{"gui", "/opt/QELM/QELM"}, {"uid", ::getuid()}});
    ASSERT_TRUE(box.startDaemon());
    const QString dir = box.work() + "/x\n[2030-01-01T00:00:00Z] core started pid=1";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString peer = dir + "/python3";
    ASSERT_TRUE(QFile::copy(python, peer));
    QFile::setPermissions(peer, QFile::permissions(python));
    QProcess caller;
    caller.start(peer, {"-c", "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]);"
                              " s.sendall(b'{\"cmd\":\"version\"}\\n'); s.recv(10)",
                        box.socketPath()});
    // The daemon logs the refusal before it closes the connection the caller waits on.
    ASSERT_TRUE(caller.waitForFinished(15000));
    const QStringList lines = box.daemonStderr().split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) EXPECT_FALSE(line.startsWith("[2030-")) << line.toStdString();
    EXPECT_TRUE(box.daemonStderr().contains("rejected peer: " + box.work() + "/x\\n[2030-01-01T00:00:00Z] core started pid=1/python3\n"))
        << box.daemonStderr().toStdString();
}
