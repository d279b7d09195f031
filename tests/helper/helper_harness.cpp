/*
 * Gives each test a private folder tree and runs the daemon in it as a child process, steered
 * through environment variables and spoken to over its Unix socket. installForDaemon lays down the
 * core copy, the meta file and a launcher script; coreConfig then writes a configuration with the
 * script the core is to act out; startDaemon returns once the socket answers to its path and the
 * log says so. Requests go through helperCall, or through helperRequest when the raw bytes matter.
 * Outcomes are read back from plain files, where a missing file reads as empty text.
 */
#include "helper_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

// The daemon does not create the socket folder: without var/run its bind() fails with error 2.
HelperSandbox::HelperSandbox(QString id) : m_id(std::move(id)) {
    QDir().mkpath(root() + "/var/run");
    QDir().mkpath(root() + "/var/log");
    QDir().mkpath(toolsScript());
    QDir().mkpath(overrideBin());
}

HelperSandbox::~HelperSandbox() {
    if (m_daemon) {
        // A test may have stopped the daemon already. Its processId() is then 0, and kill() on 0
        // would signal the test's own process group.
        if (m_daemon->state() != QProcess::NotRunning) {
            // Asked to end first, so that it stops the core it runs: a killed daemon would
            // leave that core running after the test.
            stopDaemon();
            if (m_daemon->state() != QProcess::NotRunning) {
                m_daemon->kill();
                m_daemon->waitForFinished(3000);
            }
        }
        delete m_daemon;
    }
}

QProcessEnvironment HelperSandbox::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QELM_SYSTEM_ROOT", root());
    env.insert("FAKE_TOOLS_LOG", toolsLog());
    env.insert("FAKE_TOOLS_SCRIPT", toolsScript());
    env.insert("QELM_HELPER_TIME_SCALE", QString::number(m_timeScale));
    // The first match wins: a tool written by overrideTool hides the fake of the same name, which
    // hides the system's.
    env.insert("PATH", overrideBin() + ":" + QStringLiteral(QELM_FAKE_TOOLS_DIR) + ":" + env.value("PATH"));
    // If the tests themselves run under pkexec or sudo, the caller's user id must not leak into
    // the helper.
    env.remove("PKEXEC_UID");
    env.remove("SUDO_UID");
    return env;
}

HelperRun HelperSandbox::run(const QStringList &args, const QString &binary, const QStringList &prefix) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setWorkingDirectory(work());
    if (prefix.isEmpty()) {
        p.start(binPath(binary), args);
    } else {
        // The prefix wraps the binary: {"env", "A=1"} starts env with the arguments A=1, the
        // binary's path, then args.
        p.start(prefix.first(), prefix.mid(1) + QStringList{binPath(binary)} + args);
    }
    HelperRun r;
    if (!p.waitForFinished(-1)) return r;
    // -1 marks death by a signal, which no normal exit code can equal.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList HelperSandbox::toolCalls() const {
    const QString text = readText(toolsLog());
    return text.split('\n', Qt::SkipEmptyParts);
}

void HelperSandbox::script(const QString &tool, const QString &kind, const QString &text) const {
    QFile f(toolsScript() + "/" + tool + "." + kind);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text.toUtf8());
}

void HelperSandbox::overrideTool(const QString &tool, const QString &shellBody) const {
    const QString path = overrideBin() + "/" + tool;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(("#!/bin/sh\n" + shellBody + "\n").toUtf8());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

void HelperSandbox::installForDaemon(nlohmann::json meta) {
    QDir().mkpath(toolsDir());
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(corePath());
    QFile::copy("/bin/sh", corePath());
    ::chmod(QFile::encodeName(corePath()).constData(), 0755);
    // Only an object can take a string key; a test that passes an array gets it written unchanged.
    if (meta.is_object() && !meta.contains("support")) meta["support"] = supportDir().toStdString();
    QFile f(metaPath());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QByteArray::fromStdString(meta.dump()));
    f.close();
    QDir().mkpath(supportDir());
    QDir().mkpath(coreWorkDir());
    ::chmod(QFile::encodeName(coreWorkDir()).constData(), 0700);
    QFile run(coreWorkDir() + "/run");
    run.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The core copy is a shell, so "run -c F" executes this file with F as $2. The sed line takes
    // the folder from the secret: "secret": "/t/cfg", gives /t/cfg. The test's script is sourced,
    // not started, so its traps belong to the core's own process and $* is still "-c F".
    run.write(R"SH(dir=$(sed -n 's/^ *"secret": *"\(.*\)",\{0,1\}$/\1/p' "$2")
cd "$dir" || exit 3
. ./run
)SH");
}

QString HelperSandbox::coreConfig(const QString &name, const QString &script, const nlohmann::json &extra) const {
    const QString dir = supportDir() + "/" + name;
    QDir().mkpath(dir);
    // The daemon takes only members the client writes: the test folder travels in the
    // control API's secret, which the core script reads from the copy.
    nlohmann::json doc = extra;
    // Indexing adds a missing member as null, which becomes an object below; a value of another
    // type given by the test stays as it is.
    nlohmann::json &experimental = doc["experimental"];
    if (experimental.is_null()) experimental = nlohmann::json::object();
    if (experimental.is_object()) {
        nlohmann::json &api = experimental["clash_api"];
        if (api.is_null()) api = nlohmann::json::object();
        if (api.is_object()) {
            api["secret"] = dir.toStdString();
            if (!api.contains("external_controller")) api["external_controller"] = "127.0.0.1:12440";
        }
    }
    QFile cfg(dir + "/config.json");
    cfg.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Indented output puts the secret on a line of its own, which the launcher's sed pattern
    // relies on.
    cfg.write(QByteArray::fromStdString(doc.dump(2)) + "\n");
    QFile run(dir + "/run");
    run.open(QIODevice::WriteOnly | QIODevice::Truncate);
    run.write(script.toUtf8());
    return dir + "/config.json";
}

bool HelperSandbox::startDaemon(const QString &stderrFile) {
    m_daemon = new QProcess;
    m_daemon->setProcessEnvironment(environment());
    m_daemonStderr = stderrFile.isEmpty() ? work() + "/daemon.stderr" : stderrFile;
    m_daemon->setStandardErrorFile(m_daemonStderr, QIODevice::Append);
    m_daemon->start(binPath("rootwarden"), {"run", "--id", m_id});
    if (!m_daemon->waitForStarted(-1)) return false;
    for (;;) {
        // Both signs are needed, as the socket path can exist before the log line is written.
        if (QFileInfo::exists(socketPath()) && daemonStderr().contains("listening on")) return true;
        if (m_daemon->state() == QProcess::NotRunning) return false;
        QThread::msleep(10);
    }
}

int HelperSandbox::stopDaemon() {
    if (!m_daemon) return -1;
    ::kill(pid_t(m_daemon->processId()), SIGTERM);
    if (!m_daemon->waitForFinished(-1)) return -1;
    return m_daemon->exitStatus() == QProcess::NormalExit ? m_daemon->exitCode() : -1;
}

QString HelperSandbox::daemonStderr() const { return readText(m_daemonStderr); }

std::optional<std::string> helperRequest(const QString &socketPath, const std::string &bytes, bool closeWrite,
                                         int timeoutMs) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(socketPath);
    // The extra byte is the terminating zero; the path including it must fit in sun_path.
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()) + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Closes the sending side only: the daemon sees the end of input and its reply can still
    // arrive.
    if (closeWrite) ::shutdown(fd, SHUT_WR);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Measured against one fixed deadline, so a reply in pieces cannot stretch the wait: with
        // 3000 ms, a piece at 2900 leaves 100.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0) break;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ::close(fd);
    // No connection and no reply look the same to the caller.
    if (got.empty()) return std::nullopt;
    if (got.back() == '\n') got.pop_back();
    return got;
}

nlohmann::json helperCall(const QString &socketPath, const nlohmann::json &request) {
    // The limit has to outlast a stop that uses its full 8 s budget at time scale 1.
    const auto reply = helperRequest(socketPath, request.dump() + "\n", false, 15000);
    if (!reply) return nullptr;
    // Text that is not JSON yields a discarded value instead of an exception, so the caller's
    // comparison fails rather than the test aborting.
    return nlohmann::json::parse(*reply, nullptr, false);
}

QString binPath(const QString &name) { return QStringLiteral(QELM_BINARY_DIR) + "/bin/" + name; }

QString ownExecutable() { return executableOf(::getpid()); }

QString executableOf(pid_t pid) {
    char buf[PATH_MAX + 1];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t n = ::readlink(link.constData(), buf, PATH_MAX);
    // readlink() adds no terminating zero, so the length comes from n.
    return n > 0 ? QString::fromLocal8Bit(buf, int(n)) : QString();
}

QString readText(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

int fileMode(const QString &path) {
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // Drops the file type bits: 0100600 becomes 0600.
    return int(st.st_mode & 07777);
}

// env.log is written after both traps are set and appears complete through the rename, so waiting
// for it proves that signals will be handled. The shell runs a trap only after its current command
// ends; the short sleep keeps that delay near 20 ms.
const char *const kGoodCore =
    "trap 'echo HUP >> hup.log' HUP\n"
    "trap 'echo INT >> int.log; exit 0' INT\n"
    "echo \"started $*\" >&2\n"
    "env > env.tmp; mv env.tmp env.log\n"
    "while :; do sleep 0.02; done\n";

bool waitForFile(const QString &path) {
    while (!QFileInfo::exists(path)) QThread::msleep(10);
    return true;
}

// Registers this very test process as the permitted peer. The daemon is not started here, so a
// test can still change the time scale or remove files first.
void HelperDaemon::SetUp() {
    box.installForDaemon(nlohmann::json{{"gui", ownExecutable().toStdString()}, {"uid", ::getuid()}});
}
