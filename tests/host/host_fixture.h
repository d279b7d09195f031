#pragma once
// Shared set-up of the host tests: a main window on a temporary support directory,
// the fake system tools first on PATH (logging to a file, answering as scripted), the
// fake core in place of the support-directory core, and the program's time on a stepped
// clock.

#include "support/stepped_clock.h"
#include "support/test_env.h"

#include "core_process.h"
#include "main_window.h"

#include "platform/app_paths.h"
#include "platform/durations.h"
#include "platform/method_channel.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <csignal>
#include <unistd.h>
#include <memory>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

// One answer on the channel, whatever its kind.
struct Answer {
    enum class Kind { Value, Error, NotImplemented } kind = Kind::NotImplemented;
    json value;
    QString code;
    QString message;
    json details;

    bool isValue(const json &v) const { return kind == Kind::Value && value == v; }
};

// The answer of a call on the channel that has ended.
inline Answer answerOf(Running<json> &call) {
    Answer a;
    try {
        a.value = call.result();
        a.kind = Answer::Kind::Value;
    } catch (const platform::PlatformException &e) {
        a.kind = Answer::Kind::Error;
        a.code = e.code();
        a.message = e.message();
        a.details = e.details();
    } catch (const platform::MissingPluginException &) {
        a.kind = Answer::Kind::NotImplemented;
    }
    return a;
}

inline QCoro::Task<json> invokeSingbox(QString method, json arguments) {
    co_return co_await platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App)
        .invokeMethod(method, std::move(arguments));
}

inline std::vector<json> readJsonLines(const QString &path) {
    std::vector<json> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        out.push_back(json::parse(line.toStdString()));
    }
    return out;
}

inline bool processAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

class HostTest : public AppTest {
protected:
    void SetUp() override {
        m_oldPath = qgetenv("PATH");
        qputenv("PATH", QByteArray(QELM_FAKE_TOOLS_DIR) + ":" + m_oldPath);
        toolsLog = env.path() + QStringLiteral("/tools.log");
        toolsScript = env.path() + QStringLiteral("/tools");
        QDir().mkpath(toolsScript);
        qputenv("FAKE_TOOLS_LOG", toolsLog.toUtf8());
        qputenv("FAKE_TOOLS_SCRIPT", toolsScript.toUtf8());
        // The sweep asks the scripted pgrep and pkill instead of reading /proc.
        qputenv("QELM_PROCESS_SCAN_TOOL", "1");
        assetsDir = env.path() + QStringLiteral("/assets");
        QDir().mkpath(assetsDir);
        platform::AppPaths::setAssetsDirectoryForTesting(assetsDir);
        corePath = env.supportDir() + QStringLiteral("/core");
        configPath = env.supportDir() + QStringLiteral("/config.json.tmp");
        recordPath = env.path() + QStringLiteral("/core-record.jsonl");
        window = std::make_unique<MainWindow>();
    }

    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::AppPaths::setAssetsDirectoryForTesting({});
        qputenv("PATH", m_oldPath);
        qunsetenv("FAKE_TOOLS_LOG");
        qunsetenv("FAKE_TOOLS_SCRIPT");
        qunsetenv("QELM_PROCESS_SCAN_TOOL");
    }

    // No child of the host's is on its way: none runs, or the one that runs has bound its
    // listeners and has no exit of its own ahead. The host's check after a spawn gives
    // the child time to fail; it passes once it has had it.
    bool coreSettled() const {
        const qint64 pid = window->core()->childPid();
        if (!window->core()->isRunning()) return true;
        for (const json &r : records("ready"))
            if (r.value("pid", 0LL) == pid) return true;
        return false;
    }
    // Calls the host on "ruvane/singbox" and gives its answer, the host's waits passing
    // as they come (clock.run), each once the core has settled.
    Answer callSingbox(const QString &method, json arguments = nullptr) {
        Running<json> call(invokeSingbox(method, std::move(arguments)));
        clock.runUntil([&call] { return call.over(); }, [this] { return coreSettled(); });
        return answerOf(call);
    }

    // The fake core as the support-directory core.
    void installFakeCore(const QString &path = QString()) {
        const QString target = path.isEmpty() ? corePath : path;
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(QStringLiteral(QELM_BINARY_DIR "/bin/fake-core"), target));
    }

    // Writes the configuration with the fake core's behaviour for this test.
    void writeConfig(json fake = json::object(), const QString &path = QString()) {
        if (!fake.contains("record")) fake["record"] = recordPath.toStdString();
        json doc{{"log", {{"level", "info"}}}, {"_fake", fake}};
        QFile f(path.isEmpty() ? configPath : path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(doc.dump()));
    }

    void scriptTool(const QString &tool, const QString &what, const QByteArray &content) {
        QFile f(toolsScript + QLatin1Char('/') + tool + QLatin1Char('.') + what);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // The recorded calls of one fake tool: its arguments, unescaped.
    std::vector<QStringList> toolCalls(const QString &tool) const {
        std::vector<QStringList> out;
        QFile f(toolsLog);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray &raw : f.readAll().split('\n')) {
            if (raw.isEmpty()) continue;
            QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
            if (fields.takeFirst() != tool) continue;
            for (QString &field : fields) field = unescapeField(field);
            out.push_back(fields);
        }
        return out;
    }

    std::vector<json> records(const std::string &event = {}) const {
        std::vector<json> out;
        for (const json &r : readJsonLines(recordPath))
            if (event.empty() || r.value("event", "") == event) out.push_back(r);
        return out;
    }

    Answer startCore() {
        return callSingbox(QStringLiteral("start"),
                           json{{"binaryPath", corePath.toStdString()}, {"configPath", configPath.toStdString()}});
    }

    static QString unescapeField(const QString &field) {
        QString out;
        for (int i = 0; i < field.size(); ++i) {
            if (field[i] == QLatin1Char('\\') && i + 1 < field.size()) {
                const QChar n = field[++i];
                out += n == QLatin1Char('t') ? QChar('\t') : n == QLatin1Char('n') ? QChar('\n') : n;
            } else {
                out += field[i];
            }
        }
        return out;
    }

    SteppedClock clock;
    QString toolsLog;
    QString toolsScript;
    QString assetsDir;
    QString corePath;
    QString configPath;
    QString recordPath;
    std::unique_ptr<MainWindow> window;
    QByteArray m_oldPath;  // PATH before the fake tools were put first
};
