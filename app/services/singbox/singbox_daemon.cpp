/*
 * Talks to a root helper process over a local socket and handles its installation and removal. A
 * command goes through _unixRequest, which opens a fresh connection, writes one JSON line, reads
 * one back and throws unless the reply reports success; the callers turn the outcome into a
 * result, a log line or a plain false. Installing stages the helper, hashes it and the core, runs
 * a generated shell script elevated and then polls until the new helper answers. No connection
 * outlives its call, so the state shared between calls is the cached availability answer with its
 * time, and the bundle identifier.
 */
#include "services/singbox/singbox_daemon.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/json_parse.h"
#include "platform/localization.h"
#include "platform/os/admin_prompt.h"
#include "platform/test_hooks.h"
#include "services/app_logger.h"
#include "services/singbox/admin_rights.h"
#include "services/singbox/singbox_binary.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStringDecoder>

#include <unistd.h>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using nlohmann::json;

SingboxDaemonException::SingboxDaemonException(const QString &message)
    : std::runtime_error(("Exception: " + message).toStdString()), m_message(message) {}

// The answer and its time are set together and cleared together; isAvailable() uses the cache only
// when both are present.
std::optional<bool> SingboxDaemon::cachedAvailable;
std::optional<std::chrono::milliseconds> SingboxDaemon::cachedAvailableAt;
std::optional<QString> SingboxDaemon::cachedBundleId;

namespace {

const QString kLog = QStringLiteral("[SingboxDaemon] ");

// Waiting times of the helper client.
constexpr std::chrono::milliseconds availabilityTimeout() { return 1500ms; }
// An answer 2999 ms old is still used, one 3000 ms old is not. A negative answer is kept just as
// long as a positive one.
constexpr std::chrono::milliseconds availabilityCacheAge() { return 3s; }
constexpr std::chrono::milliseconds versionTimeout() { return 3s; }
// _unixRequest grants its limit afresh to each of its three waits, so with 15 s a start can take
// nearly 45 s before it fails.
constexpr std::chrono::milliseconds startTimeout() { return 15s; }
constexpr std::chrono::milliseconds stopTimeout() { return 20s; }
constexpr std::chrono::milliseconds reloadTimeout() { return 10s; }
constexpr std::chrono::milliseconds statusTimeout() { return 3s; }
// Covers a person reading the prompt and typing a password, so it is far longer than the socket
// limits.
constexpr std::chrono::milliseconds promptTimeout() { return 120s; }
constexpr std::chrono::milliseconds installPollInterval() { return 500ms; }
// With the 500 ms interval this gives a new helper at least 5 s to come up before install() gives
// up; the time the availability checks take comes on top.
constexpr int kInstallPolls = 10;

// Failures of the socket exchange that carry no message of their own.
class DaemonStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Failed means that the awaited state can no longer be reached. TimedOut says nothing about the
// socket, which may still be busy, so callers abort it.
enum class Wait { Ready, TimedOut, Failed };

// Waits until `ready` holds, looking again whenever the socket reports progress;
// `failed` ends the wait early. At most `limit`.
QCoro::Task<Wait> waitOnSocket(QLocalSocket *socket, std::function<bool()> ready, std::function<bool()> failed,
                               std::chrono::milliseconds limit) {
    // The state may have been reached before anything is connected below, and then no further
    // signal would come; without this look the wait would run to its limit.
    if (ready()) co_return Wait::Ready;
    if (failed()) co_return Wait::Failed;
    // Declared before the context and the timer, and so destroyed after them: neither a signal nor
    // the timer can reach a dead outcome.
    platform::Deferred<Wait> outcome;
    // Owns the connections below. When the coroutine ends they are cut, so later signals of the
    // same socket, which the next wait also uses, no longer call this check.
    QObject context;
    // Success is tested first, so a socket that delivered what was awaited and then closed still
    // counts as Ready. The references point to parameters kept in the coroutine frame, which lives
    // until the wait is over.
    auto check = [&outcome, &ready, &failed] {
        if (ready()) outcome.resolve(Wait::Ready);
        else if (failed()) outcome.resolve(Wait::Failed);
    };
    // The signals only prompt another look at the predicates, so one set serves connecting,
    // sending and reading alike.
    QObject::connect(socket, &QLocalSocket::connected, &context, check);
    QObject::connect(socket, &QLocalSocket::readyRead, &context, check);
    QObject::connect(socket, &QLocalSocket::bytesWritten, &context, check);
    QObject::connect(socket, &QLocalSocket::disconnected, &context, check);
    QObject::connect(socket, &QLocalSocket::errorOccurred, &context, check);
    QObject::connect(socket, &QLocalSocket::stateChanged, &context, check);
    // The limit covers the whole wait; progress on the socket does not restart it.
    platform::Timer timer([&outcome] { outcome.resolve(Wait::TimedOut); }, platform::Timer::Kind::limit);
    timer.start(limit);
    const Wait w = co_await outcome;
    co_return w;
}

QString serviceOpFailed(const QString &detail) {
    return translate(QStringLiteral("singbox.service_op_failed"), {detail});
}

// A folder with its links resolved; as given when it does not exist.
QString canonicalOr(const QString &folder) {
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return resolved.isEmpty() ? folder : resolved;
}

// A number of the reply truncated to an integer; none when absent or not a number.
std::optional<long long> integerOf(const json &reply, const char *key) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Infinity and NaN have no integer value, so they are turned away before the cast.
    if (!std::isfinite(v)) return std::nullopt;
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2, while the string "2" was already
    // refused above.
    return static_cast<long long>(std::trunc(v));
}

// Strict on the type: a missing key, the number 1 and the string "true" all count as false.
bool isTrue(const json &reply, const char *key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QString SingboxDaemon::bundleId() {
    if (!cachedBundleId) cachedBundleId = platform::AppPaths::bundleId();
    return *cachedBundleId;
}

QString SingboxDaemon::systemRoot() {
    // The paths built on the root add their own leading slash, so trailing ones are cut:
    // "/tmp/r//" becomes "/tmp/r".
    QString root = platform::testOverride("QELM_SYSTEM_ROOT").value_or(QString());
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    // An empty root stands for the real one; keeping "/" would give paths such as "//Library/...".
    if (root == QLatin1String("/")) root.clear();
    return root;
}

QString SingboxDaemon::helperCorePath() {
    return systemRoot() + QStringLiteral("/Library/PrivilegedHelperTools/") + bundleId() + QStringLiteral(".core");
}

QString SingboxDaemon::_socketPath() {
    return systemRoot() + QStringLiteral("/var/run/") + bundleId() + QStringLiteral(".helper.sock");
}

QCoro::Task<json> SingboxDaemon::_unixRequest(nlohmann::ordered_json request, std::chrono::milliseconds limit) {
    auto socket = std::make_unique<QLocalSocket>();
    // The predicates are stored in std::function, which needs copyable callables, so they capture
    // this plain pointer and not the unique_ptr.
    QLocalSocket *s = socket.get();
    s->connectToServer(_socketPath());
    // A local connection may succeed or be refused within connectToServer itself; the first look
    // in waitOnSocket catches both. An unconnected state therefore means failure here, not that
    // the attempt has yet to begin.
    const Wait connected = co_await waitOnSocket(
        s, [s] { return s->state() == QLocalSocket::ConnectedState; },
        [s] { return s->state() == QLocalSocket::UnconnectedState; }, limit);
    if (connected == Wait::TimedOut) {
        s->abort();
        throw platform::TimeoutException(QStringLiteral("connecting to the helper timed out"));
    }
    if (connected == Wait::Failed) throw DaemonStreamError(s->errorString().toStdString());

    // From here on the connection is closed whatever happens (the socket's owner).
    const QByteArray bytes = QByteArray::fromStdString(request.dump()) + '\n';
    // dump() without an indent writes no line breaks, and JSON escapes those inside strings, so
    // the appended newline is the only one and marks the end of the request.
    s->write(bytes);
    s->flush();
    // Zero bytes left means that the socket has passed everything on, not that the helper has read
    // it; whether the request was understood shows only in the reply.
    const Wait sent = co_await waitOnSocket(
        s, [s] { return s->bytesToWrite() == 0; }, [s] { return s->state() != QLocalSocket::ConnectedState; },
        limit);
    if (sent == Wait::TimedOut) {
        s->abort();
        throw platform::TimeoutException(QStringLiteral("sending to the helper timed out"));
    }
    if (sent == Wait::Failed) throw DaemonStreamError(s->errorString().toStdString());

    // The wait fails only when the connection is closed and no full line is buffered, so a helper
    // that answers and hangs up at once is still heard.
    const Wait lineArrived = co_await waitOnSocket(
        s, [s] { return s->canReadLine(); },
        [s] { return s->state() == QLocalSocket::UnconnectedState && !s->canReadLine(); }, limit);
    if (lineArrived == Wait::TimedOut) {
        s->abort();
        throw platform::TimeoutException(QStringLiteral("waiting for the helper's reply timed out"));
    }
    QByteArray line;
    if (lineArrived == Wait::Failed) {
        // Closed: what arrived before the end is the last (unterminated) line; nothing
        // at all means no reply (a refused peer).
        line = s->readAll();
        if (line.isEmpty()) throw DaemonStreamError("Bad state: No element");
    } else {
        line = s->readLine();
    }
    // One reply per connection: anything after the first line is dropped. The line has been copied
    // out by now, so closing cannot lose it.
    s->abort();
    // The newline has to go first, since a carriage return is at the end only after that: "{}\r\n"
    // becomes "{}\r" and then "{}".
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);

    // Stateless makes a character cut off at the end of the line an error; otherwise the decoder
    // would hold its bytes back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    // The error flag is meaningful only once the decoding has run, which the assignment to a
    // QString above forces.
    if (decoder.hasError()) throw DaemonStreamError("FormatException: Invalid UTF-8 byte");

    json reply;
    try {
        reply = platform::parseJsonOrThrow(text.toStdString());
    } catch (const platform::JsonParseError &e) {
        // Rethrown as the same type as the socket failures, so callers see one kind of error for
        // an exchange that gave no usable JSON.
        throw DaemonStreamError(std::string("FormatException: ") + e.what());
    }
    if (!reply.is_object()) throw SingboxDaemonException(QStringLiteral("daemon returned malformed response"));
    // A reply without a boolean "ok" is a refusal too. Callers that get a reply back can rely on
    // an object whose "ok" is true, and need to check only their own fields.
    if (!isTrue(reply, "ok")) {
        const auto error = reply.find("error");
        // Stands in when "error" is absent or not a string.
        QString message = QStringLiteral("daemon error");
        if (error != reply.end() && error->is_string()) message = QString::fromStdString(error->get<std::string>());
        throw SingboxDaemonException(message);
    }
    co_return reply;
}

// Asks for the helper's version and counts it as available only when its protocol number equals
// the app's. It does not throw for a failed exchange: a timeout, a refused connection and a bad
// reply all give false. `force` skips reading the cache, but the new answer is stored all the
// same.
QCoro::Task<bool> SingboxDaemon::isAvailable(bool force) {
    if (!force && cachedAvailable && cachedAvailableAt &&
        platform::now() - *cachedAvailableAt < availabilityCacheAge())
        co_return *cachedAvailable;

    bool answer = false;
    try {
        nlohmann::ordered_json request = {{"cmd", "version"}};
        const json reply = co_await _unixRequest(request, availabilityTimeout());
        const auto protocol = integerOf(reply, "protocol");
        if (protocol && *protocol == kProtocolVersion) {
            answer = true;
        } else {
            // A helper that answers with another protocol, or with none, is reported as
            // unavailable, so to callers it looks the same as one that is not installed; only the
            // log tells them apart.
            appLogger().warning(kLog + QStringLiteral("protocol mismatch: helper=") +
                                (protocol ? QString::number(*protocol) : QStringLiteral("null")) +
                                QStringLiteral(", app=") + QString::number(kProtocolVersion));
        }
    } catch (...) {
        appLogger().debug(kLog + QStringLiteral("not available: ") + platform::describeException(std::current_exception()));
        answer = false;
    }
    cachedAvailable = answer;
    // Stamped after the exchange, so the age counts from the answer and not from the question.
    cachedAvailableAt = platform::now();
    co_return answer;
}

QCoro::Task<void> SingboxDaemon::start(QString configPath) {
    // The helper takes configurations only from below the support directory as it was
    // registered (without links), so the folder is named the same way.
    nlohmann::ordered_json request = {{"cmd", "start"}, {"config", _resolvedFolder(configPath).toStdString()}};
    // The reply holds nothing needed here; returning without an exception is the success.
    co_await _unixRequest(request, startTimeout());
    appLogger().debug(kLog + QStringLiteral("core started via helper"));
}

QCoro::Task<bool> SingboxDaemon::stop(std::optional<std::chrono::milliseconds> timeout) {
    nlohmann::ordered_json request = {{"cmd", "stop"}};
    // The limit applies to each step of the exchange, so a caller passing 3 s may wait close to 9
    // s. A timeout is thrown, not reported as an ungraceful stop.
    const json reply = co_await _unixRequest(request, timeout.value_or(stopTimeout()));
    // False also when the helper leaves the field out.
    const bool graceful = isTrue(reply, "graceful");
    appLogger().debug(kLog + QStringLiteral("core stopped via daemon (graceful=") +
                      (graceful ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    co_return graceful;
}

QCoro::Task<void> SingboxDaemon::reload() {
    nlohmann::ordered_json request = {{"cmd", "reload"}};
    co_await _unixRequest(request, reloadTimeout());
    appLogger().debug(kLog + QStringLiteral("core reloaded via helper"));
}

// False covers both a core that is not running and a helper that cannot be asked, so it is no
// proof that the core has ended.
QCoro::Task<bool> SingboxDaemon::isCoreRunning() {
    try {
        nlohmann::ordered_json request = {{"cmd", "status"}};
        const json reply = co_await _unixRequest(request, statusTimeout());
        co_return isTrue(reply, "running");
    } catch (...) {
        co_return false;
    }
}

QString SingboxDaemon::runnableCorePath() { return SingboxBinary::resolveRunnableBinaryPath(); }

std::optional<qint64> SingboxDaemon::shippedCoreBytes() { return SingboxBinary::_assetBinarySize(); }

// Only byte sizes are compared. A size that is absent or 0 counts as unknown and gives false:
// helper 100 and shipped 120 give true, helper 0 and shipped 120 give false. A failed exchange
// gives false as well.
QCoro::Task<bool> SingboxDaemon::isCoreOutdated(std::optional<qint64> shippedCoreSize) {
    try {
        nlohmann::ordered_json request = {{"cmd", "version"}};
        const json reply = co_await _unixRequest(request, versionTimeout());
        const long long helperSize = integerOf(reply, "coreSize").value_or(0);
        const long long shippedSize = shippedCoreSize.value_or(0);
        co_return helperSize != 0 && shippedSize != 0 && helperSize != shippedSize;
    } catch (...) {
        co_return false;
    }
}

QString SingboxDaemon::_resolvedFolder(const QString &path) {
    const QFileInfo info(path);
    // Only the folder is resolved; the file name is kept even if the file is itself a link or does
    // not exist yet. On macOS "/tmp/a.json" becomes "/private/tmp/a.json".
    return canonicalOr(info.path()) + QLatin1Char('/') + info.fileName();
}

QString SingboxDaemon::_helperStagePath() {
    return platform::AppPaths::supportDirectory() + QStringLiteral("/rootwarden");
}

QString SingboxDaemon::_helperAssetPath() {
    return platform::AppPaths::assetsDirectory() + QStringLiteral("/helper/rootwarden");
}

// Copies the helper asset into the support directory, marks it executable and returns its path.
// Each call writes a new copy, so a staged file from an earlier run is not reused.
QCoro::Task<QString> SingboxDaemon::_stageHelper() {
    const QString path = _helperStagePath();
    QFile asset(_helperAssetPath());
    if (!asset.open(QIODevice::ReadOnly))
        throw SingboxDaemonException(QStringLiteral("asset helper/rootwarden: ") + asset.errorString());
    const QByteArray bytes = asset.readAll();
    // Removing the old copy makes the write below create a new file instead of writing through a
    // link at that path. The result is ignored because usually there may be nothing to remove.
    QFile::remove(path);
    QFile out(path);
    // QFile buffers its writes, so a full disk may show only at flush(); without that check a
    // cut-off helper could pass as staged.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush())
        throw SingboxDaemonException(path + QStringLiteral(": ") + out.errorString());
    out.close();
    QStringList arguments = {QStringLiteral("+x"), path};
    const platform::CommandResult r = co_await platform::CommandRunner::run(QStringLiteral("chmod"), arguments);
    if (!r.ok()) throw SingboxDaemonException(serviceOpFailed(QStringLiteral("chmod failed")));
    co_return path;
}

QString SingboxDaemon::_shellQuote(const QString &text) { return platform::shellQuote(text); }

QCoro::Task<void> SingboxDaemon::_runElevatedMac(QStringList words) {
    QStringList quoted;
    // Quoted one by one, so a word with spaces stays a single argument once the shell splits the
    // joined line.
    for (const QString &w : words) quoted << _shellQuote(w);
    co_await _runElevatedMacScript(quoted.join(QLatin1Char(' ')));
}

QCoro::Task<void> SingboxDaemon::_runElevatedMacScript(QString script) {
    // The prompt may wait for the user; when the limit passes the prompt stays up and
    // the tool is not ended, only the wait is given up.
    auto run = platform::AdminPrompt::run(script, std::chrono::hours(24));
    const auto result = co_await platform::withTimeout(std::move(run), promptTimeout());
    // An empty result means that the waiting time ran out. The script may still run if the user
    // answers later, so this error does not prove that nothing was changed.
    if (!result) throw SingboxDaemonException(serviceOpFailed(QStringLiteral("timeout")));
    const platform::AdminPromptResult &r = *result;
    if (r.ok) co_return;
    // Looked at before the error text, so that a prompt that could not be shown gets its own error
    // type and is not taken for a failed script.
    if (r.problem != platform::AdminPromptProblem::none) throw AdminRightsUnavailableError(r.problem);
    const QString err = r.error.trimmed();
    // Besides the flag, the error text itself can reveal a cancelled prompt.
    if (r.cancelled || err.contains(QStringLiteral("-128")) || err.contains(QStringLiteral("User canceled")))
        throw SingboxDaemonException(translate(QStringLiteral("singbox.auth_cancelled")));
    const QStringList lines = err.split(QLatin1Char('\n'));
    // The last line of the error output becomes the detail: "copying\nno space" gives "no space".
    // Without any output the exit code is shown, as in "exit 1".
    const QString detail = err.isEmpty() ? QStringLiteral("exit ") + QString::number(r.exitCode) : lines.last().trimmed();
    throw SingboxDaemonException(serviceOpFailed(detail));
}

// Builds the script as text and runs nothing. Values from the app are shell-quoted, while "$d"
// stays in double quotes so that the shell running the script expands it. The helper's own install
// comes last, so its exit status becomes that of the script.
QString SingboxDaemon::_installScript(const QString &staged, const QString &stagedSha256, const QString &core,
                                      const QString &coreSha256, std::optional<platform::AdminBackend> backend) {
    const platform::AdminBackend b = backend.value_or(platform::AdminPrompt::currentBackend());
    // Taken here because inside the elevated script the user would be root.
    const uint user = ::getuid();
    // The staged helper and the core sit in the user's folder until the prompt is
    // answered: root runs and installs only checked copies in a folder of its own.
    // /tmp, not $TMPDIR: in a folder that is root's and sticky, no user can put
    // something else in place of root's folder.
    QStringList lines = {QStringLiteral("umask 077"), QStringLiteral("d=$(mktemp -d /tmp/rootwarden.XXXXXX) || exit 1"),
                         QStringLiteral("trap 'rm -rf \"$d\"' EXIT"),
                         platform::verifiedCopyScript(b, staged, QStringLiteral("\"$d/rootwarden\""), stagedSha256, user),
                         platform::verifiedCopyScript(b, core, QStringLiteral("\"$d/core\""), coreSha256, user),
                         QStringLiteral("chmod 0700 \"$d/rootwarden\" || exit 1")};
    // The helper admits only this executable, run by this user, as its peer, and takes
    // configurations only from this user's support directory.
    lines << QStringLiteral("\"$d/rootwarden\" install --id ") + _shellQuote(bundleId()) +
                 QStringLiteral(" --core \"$d/core\" --gui ") + _shellQuote(platform::AppPaths::executablePath()) +
                 QStringLiteral(" --uid ") + _shellQuote(QString::number(user)) + QStringLiteral(" --support ") +
                 _shellQuote(canonicalOr(platform::AppPaths::supportDirectory()));
    return lines.join(QLatin1Char('\n'));
}

// Needs an existing core file and throws before the prompt when there is none. It returns only
// after a helper with the right protocol has answered; a script that succeeds is not enough.
QCoro::Task<void> SingboxDaemon::install(QString core) {
    const QString staged = co_await _stageHelper();
    if (core.isEmpty() || !QFileInfo::exists(core))
        throw SingboxDaemonException(translate(QStringLiteral("singbox.binary_missing")));
    // What the administrator consents to: the shipped helper and the core as they are now.
    const QString helperSha = platform::fileSha256(_helperAssetPath());
    // The helper's hash above is that of the asset, not of the staged file, so a staged copy that
    // differs from the shipped helper does not match it.
    const QString coreSha = platform::fileSha256(core);
    if (helperSha.isEmpty() || coreSha.isEmpty())
        throw SingboxDaemonException(translate(QStringLiteral("singbox.binary_missing")));
    co_await _runElevatedMacScript(_installScript(staged, helperSha, core, coreSha));
    // Other callers may ask during the polling; without the reset they could still get the answer
    // found before the installation.
    cachedAvailable.reset();
    cachedAvailableAt.reset();
    for (int i = 0; i < kInstallPolls; ++i) {
        co_await platform::delay(installPollInterval());
        // Forced, because the first failed poll stores a false that would otherwise answer the
        // polls of the next 3 s.
        if (co_await isAvailable(true)) co_return;
    }
    throw SingboxDaemonException(serviceOpFailed(QStringLiteral("not reachable")));
}

// Builds one command line that ends the service and then deletes its files. The parts are joined
// with "; ", so one that fails, for instance because the service was never loaded, does not keep
// the rest from running.
QString SingboxDaemon::_uninstallScript(std::optional<platform::AdminBackend> backend) {
    const QString id = bundleId();
    const QString root = systemRoot();
    const QString tools = root + QStringLiteral("/Library/PrivilegedHelperTools/") + id;
    QStringList files = {tools + QStringLiteral(".helper"), helperCorePath(),
                         tools + QStringLiteral(".json"), _socketPath(),
                         root + QStringLiteral("/var/log/") + id + QStringLiteral(".helper.log")};
    // Quoted before joining, since the list goes to a single rm as separate arguments.
    for (QString &f : files) f = _shellQuote(f);
    // The helper's own folder for the core: its configuration copy, rule sets and cache.
    const QString workDir = QStringLiteral("rm -rf ") + _shellQuote(tools + QStringLiteral(".work"));
    QStringList commands;
    if (backend.value_or(platform::AdminPrompt::currentBackend()) == platform::AdminBackend::MacOS) {
        // The closing "exit 0" makes the script succeed even when nothing was installed, so
        // uninstall() fails over the prompt and not over missing files.
        commands << QStringLiteral("rm -f ") +
                        _shellQuote(root + QStringLiteral("/Library/LaunchDaemons/") + id +
                                    QStringLiteral(".helper.plist"))
                 << QStringLiteral("launchctl bootout ") + _shellQuote(QStringLiteral("system/") + id +
                                                                        QStringLiteral(".helper")) +
                        QStringLiteral(" >/dev/null 2>&1")
                 << QStringLiteral("rm -f ") + files.join(QLatin1Char(' ')) << workDir << QStringLiteral("exit 0");
    } else {
        const QString unit = id + QStringLiteral(".helper.service");
        // The unit is stopped and disabled while its file still exists; the daemon-reload after
        // the removal makes systemd forget it.
        commands << QStringLiteral("systemctl disable --now ") + _shellQuote(unit) + QStringLiteral(" >/dev/null 2>&1")
                 << QStringLiteral("rm -f ") + _shellQuote(root + QStringLiteral("/etc/systemd/system/") + unit)
                 << QStringLiteral("rm -f ") + files.join(QLatin1Char(' ')) << workDir
                 << QStringLiteral("systemctl daemon-reload >/dev/null 2>&1") << QStringLiteral("exit 0");
    }
    return commands.join(QStringLiteral("; "));
}

QCoro::Task<void> SingboxDaemon::uninstall() {
    co_await _runElevatedMacScript(_uninstallScript());
    // Without this a cached true could be returned for up to 3 s after the helper is gone. When
    // the script throws, the cache stays as it was.
    cachedAvailable.reset();
    cachedAvailableAt.reset();
}

void SingboxDaemon::resetForTesting() {
    cachedAvailable.reset();
    cachedAvailableAt.reset();
    // Cleared too, so the next call reads the identifier again.
    cachedBundleId.reset();
}
