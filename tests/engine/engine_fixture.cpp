/*
 * Builds and dismantles the world an engine test runs in. SetUp points PATH, the tool variables
 * and the asset folder at temporary places, then creates a FakeHost, whose channel handler records
 * each call and either passes it to an override or drives a real child process through
 * CoreProcess. That child appends JSON records to a file, and coreSettled compares them with the
 * child's pid and the reload count to tell runEngine when the clock may move. TearDown depends on
 * order: the leak check reads the log and files first, and the host goes last because runEngine
 * still needs it.
 */
#include "engine_fixture.h"

#include "support/secret_scan.h"

#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/singbox/core_output_mask.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_service.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/durations.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <csignal>

using json = nlohmann::json;

QString fakeCoreBinary() { return QStringLiteral(QELM_BINARY_DIR) + QStringLiteral("/bin/fake-core"); }

namespace {

// The strings and the result are taken by value so that they live in the coroutine's frame: the
// handler that spawns this returns at the first suspension, and its call arguments may be gone by
// then. Only core is a pointer, so the FakeHost has to outlive the task.
QCoro::Task<void> runStart(CoreProcess *core, QString binary, QString config, platform::MethodResult result) {
    co_await core->start(binary, config, result);
}

// Answers only after the stop has finished, so a caller that awaits the reply can count on the
// stop being over.
QCoro::Task<void> runStop(CoreProcess *core, platform::MethodResult result) {
    co_await core->stopSingbox();
    result.success(nullptr);
}

QCoro::Task<void> runInstall(QString path, platform::MethodResult result) {
    const bool ok = co_await CoreProcess::prepareExecutable(platform::AdminBackend::Linux, path);
    result.success(ok);
}

// Gives a null QString when args is not an object, the key is absent or its value is not a string,
// so a call without arguments cannot make the handler throw.
QString text(const json &args, const char *key) {
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? QString::fromStdString(args[key].get<std::string>())
               : QString();
}

} // namespace

FakeHost::FakeHost() : core(platform::AdminBackend::Linux) {
    // This channel object is a local, while the handler has to stay registered after the
    // constructor; the destructor reaches it again by the same name and end.
    platform::MethodChannel channel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::Host);
    channel.setMethodCallHandler([this](const platform::MethodCall &call, const platform::MethodResult &result) {
        // Recorded before the override lookup, so callsOf also counts calls that an override
        // answers or leaves hanging.
        calls.push_back({call.method, call.arguments});
        if (auto it = overrides.find(call.method); it != overrides.end()) {
            it->second(call, result);
            return;
        }
        const json &args = call.arguments;
        if (call.method == QLatin1String("installBinary")) {
            platform::spawn(runInstall(text(args, "path"), result));
        } else if (call.method == QLatin1String("start")) {
            platform::spawn(runStart(&core, text(args, "binaryPath"), text(args, "configPath"), result));
        } else if (call.method == QLatin1String("stop")) {
            platform::spawn(runStop(&core, result));
        } else if (call.method == QLatin1String("isRunning")) {
            result.success(core.isRunning());
        } else if (call.method == QLatin1String("reloadConfig")) {
            if (core.reload()) {
                // Counted only when reload() reports success, because coreSettled waits for as
                // many "reload" records as this number; counting a refused reload would leave it
                // waiting for a record that never comes.
                ++reloadsSent;
                result.success(true);
            }
            else result.error(QStringLiteral("NOT_RUNNING"), QStringLiteral("sing-box 未运行，无法重载"), nullptr);
        } else if (call.method == QLatin1String("setTunPermission") || call.method == QLatin1String("clearTunPermission")) {
            // Both permission calls succeed without touching the system; a test that needs a
            // refusal installs an override.
            result.success(true);
        } else {
            result.notImplemented();
        }
    });
}

FakeHost::~FakeHost() {
    // The handler captures this, so it is taken off the channel before the members it uses are
    // destroyed.
    platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::Host).setMethodCallHandler({});
}

std::vector<HostCall> FakeHost::callsOf(const QString &method) const {
    std::vector<HostCall> out;
    for (const auto &c : calls)
        if (c.method == method) out.push_back(c);
    return out;
}

// The directories and variables come before the host, so everything the host starts inherits the
// fake tools' PATH and log locations.
void EngineTest::SetUp() {
    SingboxService::resetForTesting();
    LogBuffer::instance().clear();
    m_savedPath = qgetenv("PATH");
    // The fake tools go in front of the saved PATH instead of replacing it: a tool with a fake
    // resolves to the fake, and others such as sh are still found.
    qputenv("PATH", QByteArray(QELM_FAKE_TOOLS_DIR) + ":" + m_savedPath);
    qputenv("FAKE_TOOLS_LOG", toolsLogPath().toUtf8());
    qputenv("FAKE_TOOLS_SCRIPT", scriptDir().toUtf8());
    // The sweep asks the scripted pgrep instead of reading /proc.
    qputenv("QELM_PROCESS_SCAN_TOOL", "1");
    qunsetenv("FAKE_CORE_CHECK_REJECT");
    QDir().mkpath(scriptDir());
    QDir().mkpath(assetsPath() + QStringLiteral("/core"));
    QDir().mkpath(assetsPath() + QStringLiteral("/rules"));
    for (const char *name : {"geoip-cn.srs", "geosite-cn.srs"})
        QFile::copy(QStringLiteral(QELM_SOURCE_DIR) + QStringLiteral("/assets/rules/") + QString::fromLatin1(name),
                    assetsPath() + QStringLiteral("/rules/") + QString::fromLatin1(name));
    QDir().mkpath(assetsPath() + QStringLiteral("/translations"));
    for (const QString &name : QDir(QStringLiteral(QELM_SOURCE_DIR) + QStringLiteral("/assets/translations")).entryList(QDir::Files))
        QFile::copy(QStringLiteral(QELM_SOURCE_DIR) + QStringLiteral("/assets/translations/") + name,
                    assetsPath() + QStringLiteral("/translations/") + name);
    platform::AppPaths::setAssetsDirectoryForTesting(assetsPath());
    platform::Localization::instance().setLocale(QStringLiteral("en"));
    host = std::make_unique<FakeHost>();
}

// The host must still exist while runEngine works, since coreSettled reads host->core. It is null
// only when SetUp did not get as far as creating it, and then there is no core to stop.
void EngineTest::TearDown() {
    // Runs before the resets below, while the test's files, credentials and log entries are still
    // as the test left them.
    checkNoSecretLeaked();
    if (host) {
        // An override of the test may never answer or may signal the core; with none left, later
        // calls get the host's ordinary replies.
        host->overrides.clear();
        runEngine(host->core.stopSingbox());
    }
    SingboxService::resetForTesting();
    SingboxBinary::setRuleSetSourceBaseForTesting({});
    platform::AppPaths::setAssetsDirectoryForTesting({});
    qputenv("PATH", m_savedPath);
    qunsetenv("FAKE_TOOLS_LOG");
    qunsetenv("FAKE_TOOLS_SCRIPT");
    qunsetenv("QELM_PROCESS_SCAN_TOOL");
    qunsetenv("FAKE_CORE_CHECK_REJECT");
    host.reset();
}

void EngineTest::checkNoSecretLeaked() {
    // The sample nodes' secrets are searched for in every test, whether or not it used those
    // nodes.
    QStringList secrets = m_secrets + CoreOutputMask::secretsOf(QString::fromStdString(sampleNodes().dump()));
    QFile config(supportPath() + QStringLiteral("/config.json"));
    if (config.open(QIODevice::ReadOnly))
        secrets += CoreOutputMask::secretsOf(CryptoHelper::decryptOrPassthrough(QString::fromUtf8(config.readAll()),
                                                                                 SingboxService::_getConfigKey()));
    // Stored credentials are read at the end, so values the program created or replaced during the
    // test are covered too.
    for (const QString &value : env.credentials().items()) secrets << value;
    // Files of the fakes and of the core itself; the core's own configuration holds the
    // secrets by design (only the user can read it, and it is removed after the start).
    const QStringList skipped = {QStringLiteral("fake-core.json"),  QStringLiteral("fake-core.record.jsonl"),
                                 QStringLiteral("core-argv.log"),   QStringLiteral("tools.log"),
                                 QStringLiteral("config.json.tmp"), QStringLiteral("config.json.check"),
                                 QStringLiteral("core.stderr.log")};
    // ADD_FAILURE does not return, so all hits are listed and TearDown still stops the core and
    // restores the environment.
    for (const SecretHit &hit : findSecrets(secrets, env.path(), skipped))
        ADD_FAILURE() << "secret \"" << hit.secret.toStdString() << "\" found in " << hit.where.toStdString();
}

// The wrapper appends its arguments as one line, so a call with the arguments run and -c logs "run
// -c". Its exec replaces the shell without changing the pid, which is why childPid() matches the
// pid in the fake core's records and signals reach the core itself.
void EngineTest::installAssetCore(bool wrapper) {
    const QString target = assetsPath() + QStringLiteral("/core/sing-box");
    // QFile::copy refuses to overwrite, so a second call in the same test needs the old target
    // gone.
    QFile::remove(target);
    if (wrapper) {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QTextStream out(&f);
        out << "#!/bin/sh\n"
            << "printf '%s\\n' \"$*\" >> '" << coreLogPath() << "'\n"
            << "exec '" << fakeCoreBinary() << "' \"$@\"\n";
        f.close();
    } else {
        ASSERT_TRUE(QFile::copy(fakeCoreBinary(), target));
    }
    // A file just written as text has no execute bit; without it the wrapper could not be started.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

void EngineTest::importCore() { ASSERT_TRUE(runTask(SingboxBinary::ensureBinaryFromAssetsIfMissing())); }

// A log that does not exist yet gives an empty list, the same as a core that was never run.
QStringList EngineTest::coreCommandLines() const {
    QFile f(coreLogPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList EngineTest::toolCalls() const {
    QFile f(toolsLogPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Truncates, so scripting the same file twice leaves only the later answer.
void EngineTest::scriptTool(const QString &file, const QString &content) {
    QFile f(scriptDir() + QStringLiteral("/") + file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content.toUtf8());
}

void EngineTest::writeBehaviour(const json &behaviour) {
    QFile f(supportPath() + QStringLiteral("/fake-core.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(behaviour.dump()));
}

std::vector<json> EngineTest::coreRecords(const std::string &event) const {
    std::vector<json> out;
    QFile f(supportPath() + QStringLiteral("/fake-core.record.jsonl"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // A line that does not parse is skipped: the core writes this file from another process,
        // and a read can catch its last line half written. The next poll reads the whole file
        // again and sees it complete.
        try {
            json j = json::parse(line.toStdString());
            if (j.value("event", "") == event) out.push_back(j);
        } catch (...) {
        }
    }
    return out;
}

namespace {

// The record file can hold several runs of the core, so records are matched by pid. One without a
// pid reads as 0, which no running child has.
bool recordedFor(const std::vector<json> &records, qint64 pid) {
    for (const json &r : records)
        if (r.value("pid", 0LL) == pid) return true;
    return false;
}

bool ignoredSignal(const std::vector<json> &records, qint64 pid, const char *signal) {
    for (const json &r : records)
        if (r.value("pid", 0LL) == pid && r.value("signal", "") == signal && r.value("ignored", false)) return true;
    return false;
}

} // namespace

// Readiness is matched by pid, but reload records are counted over all runs, as reloadsSent is.
// With two reloads sent and one recorded, this stays false until the second record appears.
bool EngineTest::coreSettled() const {
    return !host->core.isRunning() ||
           (recordedFor(coreRecords("ready"), host->core.childPid()) && coreRecords("reload").size() >= host->reloadsSent);
}

void EngineTest::exitCoreAtLivenessCheck() {
    host->overrides["isRunning"] = [this](const platform::MethodCall &, const platform::MethodResult &result) {
        // The lambda captures nothing and takes test and result as parameters: the closure is a
        // temporary destroyed after this statement, whereas parameters are copied into the
        // coroutine's frame and survive its suspensions.
        platform::spawn([](EngineTest *test, platform::MethodResult result) -> QCoro::Task<void> {
            CoreProcess &core = test->host->core;
            // Kept from before the signal, so the later record lookups ask about this run even if
            // the child has ended.
            const qint64 pid = core.childPid();
            // Looks again every few milliseconds of real time: the core runs outside.
            const auto waitFor = [](const std::function<bool()> &done) -> QCoro::Task<void> {
                QTimer poll;
                poll.setInterval(10);
                poll.start();
                while (!done()) co_await poll;
            };
            if (core.isRunning() && pid > 0) {
                // The signal is only taken once the core has set itself up (its start record).
                co_await waitFor([&] { return recordedFor(test->coreRecords("start"), pid); });
                ::kill(pid_t(pid), SIGUSR1);
                // Either outcome ends the wait: the core is gone and the answer is false, or it
                // recorded the signal as ignored and the answer is true.
                co_await waitFor([&] {
                    return !core.isRunning() || ignoredSignal(test->coreRecords("signal"), pid, "SIGUSR1");
                });
            }
            result.success(core.isRunning());
        }(this, result));
    };
}

nlohmann::ordered_json EngineTest::sampleNodes() {
    return nlohmann::ordered_json::parse(R"([
      {"protocol":"shadowsocks","name":"HK 01","address":"203.0.113.10","port":8388,
       "rawConfig":{"method":"aes-256-gcm","password":"pw-one"}},
      {"protocol":"shadowsocks","name":"JP 02","address":"203.0.113.11","port":8388,
       "rawConfig":{"method":"aes-256-gcm","password":"pw-two"}}
    ])");
}

bool EngineTest::logged(const QString &text) { return logCount(text) > 0; }

// Counts entries, not occurrences: a message holding the text twice adds one. SetUp clears the
// buffer, so entries from earlier tests do not count.
int EngineTest::logCount(const QString &text) {
    int n = 0;
    for (const LogEntry &e : LogBuffer::instance().entries())
        if (e.message.contains(text)) ++n;
    return n;
}
