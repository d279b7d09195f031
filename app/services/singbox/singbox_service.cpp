/*
 * Builds a configuration for a list of nodes, has the core check it, and starts, reloads, restarts
 * or stops the core with it. A connect picks ports and a secret, builds, checks and passes the
 * bytes to startWithConfig, which writes them to disk and launches through the helper or the host
 * channel. A reload rewrites the same plain file and signals the running core. The state they
 * share is the core record in EngineState and the static fields below; ports, secret and TUN mode
 * must be in that record before a launch, which reads the mode from it. Stopping undoes the DNS
 * override and the traffic monitoring.
 */
#include "services/singbox/singbox_errors.h"
#include "services/singbox/singbox_service.h"

#include "models/chain_proxy.h"
#include "models/routing_rule.h"
#include "services/app_logger.h"
#include "services/crypto_helper.h"
#include "services/host_channel.h"
#include "services/singbox/core_output_mask.h"
#include "services/singbox/engine_preparation.h"
#include "services/singbox/singbox_binary.h"
#include "services/singbox/singbox_config_builder.h"
#include "services/singbox/singbox_daemon.h"
#include "services/singbox/singbox_mac_dns.h"
#include "services/traffic_monitor.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/durations.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/localization.h"
#include "platform/method_channel.h"
#include "platform/on_worker.h"
#include "preference_keys.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <memory>

// The nodes of the latest connect or reload, stored before the build and so set even if that
// attempt fails. restartCore works from them.
std::optional<SingboxService::Json> SingboxService::lastNodes;
// Set once a start has written the plain file and cleared by stop. A reload refuses to run without
// it, since it has to overwrite the file the core was started from.
std::optional<QString> SingboxService::plainConfigPath;
// Number of the latest cleanup plan. Raising it cancels the deletions planned before, because a
// timer acts only if its own number is still the current one.
int SingboxService::configCleanupGeneration = 0;
// Reload and precheck builds use this path as it stands, whereas a start calls _prepareCacheFile
// for its own.
std::optional<QString> SingboxService::activeCachePath;
// Taken from the document at each start and reload, so the list matches the plain file written
// last.
QStringList SingboxService::runningConfigSecrets;

namespace {

// The stored copy of a configuration ("config.json", sealed with the password format)
// is made on a worker thread, begun as soon as a connect has built the document: the
// core's check runs meanwhile, and the start awaits it (sealedCopy).
struct PendingSeal {
    // The exact bytes the seal was begun for. sealedCopy compares them, so a seal of another
    // document is not used by mistake.
    QByteArray config;
    platform::Deferred<QString> sealed;
};
std::optional<PendingSeal> &pendingSeal() {
    static std::optional<PendingSeal> p;
    return p;
}

// The arguments are taken by value because the coroutine goes on after beginSeal has returned,
// when references to the caller's data could be dead. The job likewise owns its text and key on
// the worker thread.
QCoro::Task<QString> sealOnWorker(QByteArray config, QString key) {
    auto job = [text = QString::fromUtf8(config), key] { return CryptoHelper::encrypt(text, key); };
    QString sealed = co_await platform::onWorker(std::move(job));
    co_return sealed;
}

// Starts the encryption without awaiting it. An earlier seal that was not collected, for instance
// because the check rejected its document, is replaced.
void beginSeal(const QByteArray &config, const QString &key) {
    pendingSeal() = PendingSeal{config, platform::share(sealOnWorker(config, key))};
}

// The sealed copy of `config`: the one begun for it, else made now.
QCoro::Task<QString> sealedCopy(QByteArray config, QString key) {
    // The handle is copied and the slot emptied before the wait, so a seal that another call
    // begins meanwhile is not wiped afterwards. _startWithFixedPorts begins none, so its document
    // is sealed further down.
    if (pendingSeal() && pendingSeal()->config == config) {
        platform::Deferred<QString> begun = pendingSeal()->sealed;
        pendingSeal().reset();
        QString sealed = co_await begun;
        co_return sealed;
    }
    QString sealed = co_await sealOnWorker(std::move(config), std::move(key));
    co_return sealed;
}


using platform::json;
using Json = SingboxService::Json;

EngineState &engine() { return EngineState::instance(); }
const RunningCore &core() { return EngineState::instance().core(); }

// Changes some of the running core's facts.
void updateCore(const std::function<void(RunningCore &)> &change) {
    // Copy, change and store run without a co_await in between, so no other coroutine on this
    // thread can slip in an update that would then be overwritten. setCore receives the complete
    // new record.
    RunningCore c = core();
    change(c);
    engine().setCore(c);
}

QString tr1(const char *key, const QString &arg) { return translate(QString::fromLatin1(key), {arg}); }
QString tr0(const char *key) { return translate(QString::fromLatin1(key)); }

void removeQuietly(const QString &path) { QFile::remove(path); }

bool fileExists(const QString &path) { return QFileInfo::exists(path); }

// The environment of a check run: the application's own, with the switch that lets
// this core line accept the legacy "block" outbound, as both launchers set it.
platform::CommandOptions checkOptions() {
    platform::CommandOptions o;
    o.timeout = platform::durations::coreCheckTimeout();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS"), QStringLiteral("true"));
    o.environment = env;
    return o;
}

bool allowLan() { return prefs::allowLan.get(); }

// Each plan takes the next number. If plan 4 is followed by plan 5, the timer of 4 finds 5 as
// current and leaves the file alone, and the timer of 5 deletes it.
void scheduleConfigCleanup(const QString &path) {
    const int generation = ++SingboxService::configCleanupGeneration;
    platform::singleShot(platform::durations::plainConfigCleanup(), qApp, [generation, path] {
        if (SingboxService::configCleanupGeneration == generation) removeQuietly(path);
    });
}

// One start attempt through the helper (TUN mode, helper answering) or the host.
QCoro::Task<void> invokeStart(QString corePath, QString plainPath) {
    // The mode comes from the shared record and not from an argument, so callers must have stored
    // it before they launch.
    const bool tun = core().tun;
    bool viaHelper = false;
    if (tun) viaHelper = co_await SingboxDaemon::isAvailable(false);
    if (viaHelper) {
        std::optional<QString> failure;
        try {
            co_await SingboxDaemon::start(plainPath);
        } catch (const std::exception &e) {
            failure = withoutExceptionPrefix(QString::fromUtf8(e.what()));
        }
        if (failure) throw SingboxError(tr1("singbox.start_failed_detail", *failure));
        // isRunning and reloadWithNodes choose between helper and host by this flag, so it is set
        // only after the helper's start has returned without an exception.
        updateCore([](RunningCore &c) { c.viaHelper = true; });
        co_return;
    }
    updateCore([](RunningCore &c) { c.viaHelper = false; });
    SingboxService::listenToHost();
    json args = json::object();
    args["binaryPath"] = corePath.toStdString();
    args["configPath"] = plainPath.toStdString();
    if (tun) args["tunMode"] = true;
    const json answer = co_await hostChannel().invokeMethod(QStringLiteral("start"), args);
    // Only a boolean true counts as started; null, a number or an object is treated as a failure.
    if (!(answer.is_boolean() && answer.get<bool>())) throw SingboxError(tr0("singbox.start_failed"));
}

// passed decides whether the retry with a cleared cache runs; reason is the text of the error if
// the start fails in the end.
struct EarlyCheck {
    bool passed = false;
    QString reason;
};

// The check after an early exit, on the plain file the core ran from.
// What the core wrote is logged with the configuration's secrets masked.
QCoro::Task<EarlyCheck> checkAfterEarlyExit(QString corePath, QString plainPath, QString configJson) {
    EarlyCheck result;
    const QString fallback = tr0("singbox.process_exited_early");
    // The general text stands until the check has printed something. A check that cannot start or
    // runs out of time therefore returns this reason with passed still false, and no retry
    // follows.
    result.reason = fallback;
    QStringList args{QStringLiteral("check"), QStringLiteral("-c"), plainPath};
    const platform::CommandResult r = co_await platform::CommandRunner::run(corePath, args, checkOptions());
    if (!r.started || r.timedOut) {
        const QString why = !r.started ? QStringLiteral("ProcessException: %1 could not be started").arg(corePath)
                                       : QStringLiteral("TimeoutException: check did not finish within %1 ms")
                                             .arg(platform::durations::coreCheckTimeout().count());
        appLogger().error(QStringLiteral("[SingboxService] sing-box check failed: ") + logformat::oneLine(why));
        co_return result;
    }
    const QStringList secrets = CoreOutputMask::secretsOf(configJson);
    const QString err = CoreOutputMask::mask(r.stdErr.trimmed(), secrets);
    const QString out = CoreOutputMask::mask(r.stdOut.trimmed(), secrets);
    result.passed = r.exitCode == 0 && !r.crashed;
    // stderr is preferred to stdout. Both were masked above, so the line can go into an error
    // message as it is.
    if (auto l = SingboxService::_lastLine(err)) result.reason = *l;
    else if (auto l2 = SingboxService::_lastLine(out)) result.reason = *l2;
    appLogger().error(QStringLiteral("[SingboxService] sing-box check: passed=%1, stderr=%2, stdout=%3")
                          .arg(logformat::boolText(result.passed), logformat::oneLine(err), logformat::oneLine(out)));
    co_return result;
}

// Settings read once and passed around as a value, so the two builds of a precheck work from the
// same rules and chains even if the stores change between them.
struct BuildInputs {
    QString workDir;
    bool allowLan = false;
    Json rules = Json::array();
    Json chains = Json::array();
};

QCoro::Task<BuildInputs> readBuildInputs() {
    BuildInputs in;
    in.workDir = platform::AppPaths::supportDirectory();
    in.allowLan = allowLan();
    in.rules = co_await RoutingRuleStore::loadForConfig();
    in.chains = co_await ChainProxyStore::loadForConfig();
    co_return in;
}

// The build options of a document for the core described by `core`.
SingboxBuildOptions optionsFor(const BuildInputs &in, std::optional<QString> cachePath, const RunningCore &core) {
    SingboxBuildOptions o;
    o.allowLan = in.allowLan;
    o.cachePath = std::move(cachePath);
    o.chainProxies = in.chains;
    // These facts come from the record passed in, which may be a changed copy: a reload asks for
    // the new TUN mode while the shared record still shows the old one.
    o.clashApiPort = core.controlPort();
    o.clashApiSecret = core.secret;
    o.routingRules = in.rules;
    o.tunMode = core.tun;
    o.mixedPort = core.mixedPort;
    o.workDir = in.workDir;
    o.showRegionGroups = SingboxConfigBuilder::regionGroupsShown();
    return o;
}

QString noFreePortError(int base) {
    // The text covers twenty ports: for base 2000 it reads 2000-2019. The 19 is written out here,
    // so it has to change together with kPortTries.
    return tr1("singbox.no_free_port", QStringLiteral("%1-%2").arg(base).arg(base + 19));
}

} // namespace

// ---------------------------------------------------------------------------
// helpers

std::optional<int> SingboxService::_findFreePort(int base, std::optional<int> exclude) {
    // A port counts as free if a loopback listen succeeds, and it is released at once for the core
    // to bind. exclude keeps the control port off an inbound port that is chosen but not yet
    // listening. With base 2000 taken and 2001 excluded, the result is 2002 if that can be bound.
    for (int i = 0; i < kPortTries; ++i) {
        const int port = base + i;
        if (exclude && *exclude == port) continue;
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            server.close();
            return port;
        }
    }
    return std::nullopt;
}

std::optional<QString> SingboxService::_lastLine(const QString &text) {
    // Colour codes are removed before the search, so a line made of nothing but codes counts as
    // empty. The walk runs from the end: "first", "second" and two blank lines give "second". Text
    // with no visible line gives nullopt, and the callers then use their own fallback.
    static const QRegularExpression ansi(QStringLiteral("\\x1B\\[[0-9;]*m"));
    QString clean = text;
    clean.remove(ansi);
    const QStringList lines = clean.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString t = it->trimmed();
        if (!t.isEmpty()) return t;
    }
    return std::nullopt;
}

QString SingboxService::_getConfigKey() {
    static const QString key = platform::AppPaths::bundleId();
    return key;
}

// ---------------------------------------------------------------------------
// connect, start, liveness

QCoro::Task<void> SingboxService::connectWithNodes(Json nodes, bool tun, bool reuseCurrentPorts,
                                                  std::function<void()> buildStarted) {
    // Lives in the coroutine's frame, so it spans all the waits below and is released on a throw
    // as well as on a normal end.
    const _CoreOperation operation;
    // The start-up sweep and core import run beside the first screen; no core starts
    // before they end.
    co_await EnginePreparation::ready();
    lastNodes = nodes;
    int inbound = 0;
    int control = 0;
    if (reuseCurrentPorts) {
        inbound = core().mixedPort;
        control = core().controlPort();
        // Reused ports are not probed. If both are the same number the two listeners would
        // collide, so the inbound port stays and the control port moves, searched for with the
        // inbound port excluded.
        if (control == inbound) {
            const auto other = _findFreePort(RunningCore::kControlBasePort, inbound);
            if (!other) throw SingboxError(noFreePortError(RunningCore::kControlBasePort));
            control = *other;
        }
    } else {
        const auto in = _findFreePort(RunningCore::kMixedBasePort);
        if (!in) throw SingboxError(noFreePortError(RunningCore::kMixedBasePort));
        const auto ctl = _findFreePort(RunningCore::kControlBasePort, *in);
        if (!ctl) throw SingboxError(noFreePortError(RunningCore::kControlBasePort));
        inbound = *in;
        control = *ctl;
    }
    // The ports and a fresh control API secret are the new core's before anything can
    // fail; the builder writes the secret into the document.
    const QString secret = SingboxConfigBuilder::newClashApiSecret();
    updateCore([&](RunningCore &c) {
        c.mixedPort = inbound;
        c.controlAddress = QStringLiteral("127.0.0.1:%1").arg(control);
        c.secret = secret;
    });
    appLogger().debug(QStringLiteral("[SingboxService] connectWithNodes: %1 nodes, inbound=%2, clashApi=%3, tun=%4")
                          .arg(nodes.size())
                          .arg(inbound)
                          .arg(control)
                          .arg(logformat::boolText(tun)));

    const BuildInputs in = co_await readBuildInputs();
    const QString cachePath = co_await _prepareCacheFile();
    // A copy carries the new TUN mode into the build. The shared record takes it only after the
    // check has passed, so a rejected document leaves the old mode in place.
    RunningCore wanted = core();
    wanted.tun = tun;
    const QByteArray config = co_await SingboxConfigBuilder::buildConfigForNodesAsync(
        std::make_shared<const Json>(std::move(nodes)), optionsFor(in, cachePath, wanted), std::move(buildStarted));

    beginSeal(config, _getConfigKey());
    co_await checkConfig(config);
    // Must come before startWithConfig, because invokeStart decides from this record whether to
    // try the helper and whether to ask the host for TUN mode.
    updateCore([tun](RunningCore &c) { c.tun = tun; });
    co_await startWithConfig(config);
    // Runs for both modes: a start without TUN also puts back servers that an earlier TUN session
    // left overridden.
    if (core().tun) co_await SingboxMacDns::apply();
    else co_await SingboxMacDns::restore();
    TrafficMonitor::start();
    emit engine().coreStarted();
}

QCoro::Task<void> SingboxService::startWithConfig(QByteArray configJson) {
    co_await EnginePreparation::ready();
    appLogger().debug(QStringLiteral("[SingboxService] startWithConfig called, configJson length=%1").arg(configJson.size()));
    QString corePath = SingboxBinary::resolveRunnableBinaryPath();
    const QString cfgPath = SingboxBinary::configPath();
    if (!fileExists(corePath)) {
        co_await SingboxBinary::ensureBinaryFromAssetsIfMissing(false);
        // Resolved again because the import may have created a binary that the first lookup could
        // not find.
        corePath = SingboxBinary::resolveRunnableBinaryPath();
        if (!fileExists(corePath))
            throw SingboxCoreMissingError(tr0("singbox.binary_missing"),
                                          SingboxBinary::_assetBundlePath(QString::fromLatin1(SingboxBinary::kGenericAssetKey)));
    }
    // Two files are written: the sealed copy under the configuration path, and this plain one,
    // which the core reads and which is removed later.
    const QString plainPath = cfgPath + QStringLiteral(".tmp");
    const QString sealed = co_await sealedCopy(configJson, _getConfigKey());
    // A deletion still pending from an earlier start or reload must not remove the file
    // written now before the runner has read it.
    ++configCleanupGeneration;
    removeQuietly(cfgPath);
    removeQuietly(plainPath);
    platform::writePrivateFile(cfgPath, sealed.toUtf8());
    platform::writePrivateFile(plainPath, configJson);
    // From here on a reload has a file to overwrite.
    plainConfigPath = plainPath;
    runningConfigSecrets = CoreOutputMask::secretsOf(QString::fromUtf8(configJson));

    // Failures are carried out of the try block in variables because C++ allows no co_await inside
    // a catch handler, and the repair of a missing binary further down has to await.
    std::exception_ptr failure;
    std::optional<platform::PlatformException> channelError;
    try {
        // The plain file stays until the core is known to run: after an early exit the
        // check and the retry read it, however long the liveness check took. Its removal
        // is scheduled once the core runs (a failed start removes it at once).
        co_await invokeStart(corePath, plainPath);
        // A launch that returns says only that the process was started. The delay gives a core
        // that fails during its own start-up time to exit before isRunning is asked.
        co_await platform::delay(platform::durations::coreStartLiveness());
        if (co_await isRunning()) {
            scheduleConfigCleanup(plainPath);
            co_return;
        }

        // The core has exited early.
        const EarlyCheck check = co_await checkAfterEarlyExit(corePath, plainPath, configJson);
        // A document that passes the check is probably not the cause, so the cache file is cleared
        // and the same launch tried once more. A failed check skips this and goes straight to the
        // error.
        if (check.passed) {
            appLogger().warning(
                QStringLiteral("[SingboxService] config OK but process exited; clearing cache.db and retrying once"));
            _clearCacheFile();
            bool recovered = false;
            std::optional<QString> retryFailure;
            try {
                co_await invokeStart(corePath, plainPath);
                co_await platform::delay(platform::durations::coreStartLiveness());
                recovered = co_await isRunning();
            } catch (...) {
                // Kept as text for the log, so a failed retry does not replace the reason found by
                // the check, which is what the error below reports.
                retryFailure = platform::describeException(std::current_exception());
            }
            if (retryFailure)
                appLogger().error(QStringLiteral("[SingboxService] retry after cache cleanup failed: ") + *retryFailure);
            if (recovered) {
                appLogger().info(QStringLiteral("[SingboxService] recovered after cache.db cleanup"));
                scheduleConfigCleanup(plainPath);
                co_return;
            }
        }
        throw SingboxError(tr1("singbox.start_failed_detail", check.reason));
    } catch (const platform::PlatformException &e) {
        // Channel errors alone go on to the analysis of code and message below. This handler has
        // to stand before the general one, which would otherwise take them too.
        channelError = e;
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // The plain file holds the unsealed configuration, so the failing ways out from here on
        // remove it at once and do not wait for a timer.
        removeQuietly(plainPath);
        std::rethrow_exception(failure);
    }

    // A channel error answer of the host.
    const platform::PlatformException &e = *channelError;
    // A cancelled authorization ends here, without the import and second launch that a missing
    // binary gets.
    if (e.code() == QLatin1String("AUTH_CANCELLED")) {
        removeQuietly(plainPath);
        throw SingboxError(tr0("singbox.auth_cancelled"));
    }
    const QString details = platform::jsonTextForm(e.details()).trimmed();
    // The message is used first, then the details, then a general text. Message "failed" with
    // details "code 5" becomes "failed (code 5)".
    QString msg = e.message().trimmed();
    if (msg.isEmpty()) msg = details;
    if (msg.isEmpty()) msg = tr0("singbox.unknown_error");
    const QString suffix = details.isEmpty() ? QString() : QStringLiteral(" (") + details + QStringLiteral(")");
    const QString lower = msg.toLower();
    // These phrases are taken to mean a missing binary. The comparison is in lower case, so "No
    // such file or directory" matches. The import is then forced and the launch repeated once; if
    // either step throws, its error is appended to the first one.
    if (lower.contains(QLatin1String("doesn't exist")) || lower.contains(QLatin1String("does not exist")) ||
        lower.contains(QLatin1String("not found")) || lower.contains(QLatin1String("no such file"))) {
        std::optional<QString> retryFailure;
        try {
            co_await SingboxBinary::ensureBinaryFromAssetsIfMissing(true);
            co_await invokeStart(corePath, plainPath);
        } catch (...) {
            retryFailure = platform::describeException(std::current_exception());
        }
        if (!retryFailure) {
            scheduleConfigCleanup(plainPath);
            co_return;
        }
        removeQuietly(plainPath);
        throw SingboxError(tr1("singbox.start_failed_detail", msg + suffix + QStringLiteral("; retry: ") + *retryFailure));
    }
    removeQuietly(plainPath);
    throw SingboxError(tr1("singbox.start_failed_detail", msg + suffix));
}

QCoro::Task<bool> SingboxService::isRunning() {
    // The helper is asked first if the core was started through it. A "no" from the helper is not
    // final: the host is asked as well, and only its boolean true counts.
    if (core().viaHelper && co_await SingboxDaemon::isCoreRunning()) {
        appLogger().debug(QStringLiteral("[SingboxService] isRunning=true (daemon)"));
        co_return true;
    }
    const json answer = co_await hostChannel().invokeMethod(QStringLiteral("isRunning"));
    appLogger().debug(QStringLiteral("[SingboxService] isRunning=") + QString::fromStdString(answer.dump()));
    co_return answer.is_boolean() && answer.get<bool>();
}

// ---------------------------------------------------------------------------
// check, reload, restart

QCoro::Task<std::optional<QString>> SingboxService::_runConfigCheck(QByteArray configJson) {
    const QString corePath = SingboxBinary::resolveRunnableBinaryPath();
    // nullopt means "no objection", which includes the cases without a verdict: no binary, a check
    // that could not start, or one that ran out of time. Only a check that finished badly returns
    // text, so trouble with the checking itself does not block a connect.
    if (!fileExists(corePath)) co_return std::nullopt;
    // A file name of its own, so that checking a new document does not overwrite the one a running
    // core was started from.
    const QString checkPath = SingboxBinary::configPath() + QStringLiteral(".check");
    bool written = false;
    std::optional<QString> result;
    std::optional<QString> skipped;
    try {
        platform::writePrivateFile(checkPath, configJson);
        written = true;
        QStringList args{QStringLiteral("check"), QStringLiteral("-c"), checkPath};
        const platform::CommandResult r = co_await platform::CommandRunner::run(corePath, args, checkOptions());
        if (!r.started) throw std::runtime_error(QStringLiteral("ProcessException: %1 could not be started").arg(corePath).toStdString());
        if (r.timedOut)
            throw platform::TimeoutException(QStringLiteral("TimeoutException: check did not finish within %1 ms")
                                                 .arg(platform::durations::coreCheckTimeout().count()));
        if (r.exitCode != 0 || r.crashed) {
            if (auto l = _lastLine(r.stdErr)) result = l;
            else if (auto l2 = _lastLine(r.stdOut)) result = l2;
            else result = QStringLiteral("sing-box check exit %1").arg(r.exitCode);
            // The core may quote parts of the document in its message, and this text goes on into
            // the log and into an exception.
            result = CoreOutputMask::maskFor(*result, configJson);
        }
    } catch (const platform::MissingPluginException &) {
        result.reset();
    } catch (const std::exception &e) {
        skipped = QString::fromUtf8(e.what());
        result.reset();
    }
    // Placed after the handlers so that it also runs when the check threw, and skipped if the file
    // was never written.
    if (written) removeQuietly(checkPath);
    if (skipped) appLogger().debug(QStringLiteral("[SingboxService] checkConfig skipped: ") + logformat::oneLine(*skipped));
    co_return result;
}

QCoro::Task<void> SingboxService::checkConfig(QByteArray configJson) {
    const std::optional<QString> error = co_await _runConfigCheck(configJson);
    if (!error) co_return;
    appLogger().error(QStringLiteral("[SingboxService] 核心拒载配置: ") + logformat::oneLine(*error));
    // The false means that the user's rules and chains have not been found at fault; that test is
    // made only in _precheckDesktopConfig.
    throw SingboxConfigException(*error, false);
}

QCoro::Task<void> SingboxService::reloadWithNodes(Json nodes, bool tun) {
    const _CoreOperation operation;
    lastNodes = nodes;
    const BuildInputs in = co_await readBuildInputs();
    // The running core keeps its ports and its control API secret.
    RunningCore wanted = core();
    wanted.tun = tun;
    const QByteArray config = co_await SingboxConfigBuilder::buildConfigForNodesAsync(
        std::make_shared<const Json>(std::move(nodes)), optionsFor(in, activeCachePath, wanted));
    co_await checkConfig(config);
    // Up to this point neither the core's files nor its record have been touched, so after a
    // rejected document or a missing path the running core goes on as before.
    if (!plainConfigPath) throw SingboxError(tr0("singbox.reload_no_config"));
    const QString plainPath = *plainConfigPath;
    ++configCleanupGeneration;  // as in startWithConfig
    platform::writePrivateFile(plainPath, config);
    runningConfigSecrets = CoreOutputMask::secretsOf(QString::fromUtf8(config));
    platform::writePrivateFile(SingboxBinary::configPath(), CryptoHelper::encrypt(QString::fromUtf8(config), _getConfigKey()).toUtf8());

    // The record takes the new mode before the outcome is known. This value puts the old one back
    // if the core turns out to be gone.
    const bool previous = core().tun;
    if (core().viaHelper) co_await SingboxDaemon::reload();
    else co_await hostChannel().invokeMethod(QStringLiteral("reloadConfig"));
    updateCore([tun](RunningCore &c) { c.tun = tun; });
    appLogger().debug(QStringLiteral("[SingboxService] SIGHUP sent, waiting for reload..."));
    // The signal brings no verdict on the new document, so the reload is judged by whether the
    // core is still alive after this delay.
    co_await platform::delay(platform::durations::coreReloadJudge());
    if (co_await isRunning()) {
        appLogger().debug(QStringLiteral("[SingboxService] reload succeeded, tun=") + logformat::boolText(core().tun));
        TrafficMonitor::start();
        if (core().tun) co_await SingboxMacDns::apply();
        else co_await SingboxMacDns::restore();
        // Tested again because stop can clear the path while this coroutine waits.
        if (plainConfigPath) scheduleConfigCleanup(*plainConfigPath);
        co_return;
    }
    updateCore([previous](RunningCore &c) { c.tun = previous; });
    throw SingboxError(tr0("singbox.reload_crashed"));
}

QCoro::Task<void> SingboxService::reloadRunningCore(Json nodes, bool tun) {
    const _CoreOperation operation;
    std::optional<QString> failure;
    try {
        co_await reloadWithNodes(nodes, tun);
    } catch (...) {
        // Stored as text and handled after the block, since the fallback has to be awaited.
        failure = platform::describeException(std::current_exception());
    }
    if (!failure) co_return;
    appLogger().warning(QStringLiteral("[SingboxService] reloadRunningCore 热重载失败，回退整端口重启: ") + *failure);
    // The false makes the connect search for free ports, so it does not depend on the old core
    // having given up its own. nodes was copied into the reload and is still complete here.
    co_await connectWithNodes(nodes, tun, false);
}

QCoro::Task<bool> SingboxService::restartCore() {
    // Without nodes from an earlier connect or reload there is nothing to start, and the answer is
    // false before anything is stopped.
    if (!lastNodes || lastNodes->empty()) co_return false;
    const _CoreOperation operation;
    // Nodes and ports are copied before the first wait, because other calls can change the shared
    // state while this one is suspended.
    const Json nodes = *lastNodes;
    const int inbound = core().mixedPort;
    const int control = core().controlPort();
    try {
        // Checked while the old core still runs: a rejected document throws here, before stop, and
        // the existing connection survives.
        co_await _precheckDesktopConfig(nodes, inbound, control);
        co_await stop(false);
        co_await _startWithFixedPorts(nodes, inbound, control);
        emit engine().coreRestarted();
        co_return true;
    } catch (const platform::PlatformException &) {
        // Channel errors and rejected documents reach the caller with their type, so it can tell
        // them apart. Other failures are logged and become false.
        throw;
    } catch (const SingboxConfigException &) {
        throw;
    } catch (...) {
        appLogger().error(QStringLiteral("[SingboxService] restartCore failed: ") + platform::describeException(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<void> SingboxService::_precheckDesktopConfig(Json nodes, int inbound, int control) {
    const BuildInputs in = co_await readBuildInputs();
    RunningCore wanted = core();
    wanted.mixedPort = inbound;
    wanted.controlAddress = QStringLiteral("127.0.0.1:%1").arg(control);
    const auto shared = std::make_shared<const Json>(std::move(nodes));
    // Builds the document with or without the user's rules and chains. Nodes, ports and the other
    // settings stay the same, so a different verdict on the two can be put down to those
    // additions.
    auto build = [&](bool withUserConfig) {
        BuildInputs used = in;
        if (!withUserConfig) {
            used.rules = Json::array();
            used.chains = Json::array();
        }
        return SingboxConfigBuilder::buildConfigForNodesAsync(shared, optionsFor(used, activeCachePath, wanted));
    };
    const QByteArray full = co_await build(true);
    const std::optional<QString> error = co_await _runConfigCheck(full);
    if (!error) co_return;
    appLogger().error(QStringLiteral("[SingboxService] 核心拒载配置: ") + logformat::oneLine(*error));
    bool atFault = false;
    // If the bare document draws no objection where the full one did, rules or chains are the
    // cause and atFault becomes true. If both are rejected, or there were no rules or chains to
    // leave out, it stays false.
    if (!in.rules.empty() || !in.chains.empty()) {
        const QByteArray bare = co_await build(false);
        atFault = !(co_await _runConfigCheck(bare)).has_value();
    }
    throw SingboxConfigException(*error, atFault);
}

QCoro::Task<void> SingboxService::_startWithFixedPorts(Json nodes, int inbound, int control) {
    const QString secret = SingboxConfigBuilder::newClashApiSecret();
    // The record gets ports and secret first, because optionsFor reads them from it further down.
    // TUN mode is not touched, so the restart keeps the mode the core had.
    updateCore([&](RunningCore &c) {
        c.mixedPort = inbound;
        c.controlAddress = QStringLiteral("127.0.0.1:%1").arg(control);
        c.secret = secret;
    });
    const BuildInputs in = co_await readBuildInputs();
    const QString cachePath = co_await _prepareCacheFile();
    const QByteArray config = co_await SingboxConfigBuilder::buildConfigForNodesAsync(
        std::make_shared<const Json>(std::move(nodes)), optionsFor(in, cachePath, core()));
    co_await startWithConfig(config);
    appLogger().debug(QStringLiteral("[SingboxService] restarted with fixed ports: inbound=%1, clashApi=%2, tun=%3")
                          .arg(inbound)
                          .arg(control)
                          .arg(logformat::boolText(core().tun)));
    TrafficMonitor::start();
}

// ---------------------------------------------------------------------------
// stop and exit

QCoro::Task<void> SingboxService::stop(bool sweepElevatedOrphans) {
    const _CoreOperation operation;
    TrafficMonitor::stop();
    // Cleared before the first wait, so a reload that reaches its path test during the stop fails
    // there and does not signal a core that is going away.
    plainConfigPath.reset();
    appLogger().debug(QStringLiteral("[SingboxService] stop called"));
    co_await SingboxMacDns::restore();
    // Asks whether the helper answers and not whether the record says the core runs there, so a
    // helper's core that the record does not know of is stopped too.
    if (co_await SingboxDaemon::isAvailable(false)) {
        std::optional<QString> failure;
        try {
            co_await SingboxDaemon::stop(platform::durations::daemonStopTimeout());
            updateCore([](RunningCore &c) { c.viaHelper = false; });
        } catch (...) {
            failure = platform::describeException(std::current_exception());
        }
        if (failure) appLogger().warning(QStringLiteral("[SingboxService] daemon stop failed: ") + *failure);
    }
    // Sent whether or not the helper was there or its stop failed, so a core started by the host
    // is covered as well.
    co_await hostChannel().invokeMethod(QStringLiteral("stop"));
    co_await _killOrphanedDesktopProcesses(sweepElevatedOrphans);
    appLogger().debug(QStringLiteral("[SingboxService] stop done"));
    emit engine().coreStopped();
}

QCoro::Task<void> SingboxService::_stopCoreForExit() {
    // Same helper and host steps as stop, but with the exit timeout and without the search for
    // orphaned processes, to suit the limited time at exit.
    if (co_await SingboxDaemon::isAvailable(false)) {
        std::optional<QString> failure;
        try {
            co_await SingboxDaemon::stop(platform::durations::daemonStopExitTimeout());
            updateCore([](RunningCore &c) { c.viaHelper = false; });
        } catch (...) {
            failure = platform::describeException(std::current_exception());
        }
        if (failure) appLogger().warning(QStringLiteral("[SingboxService] daemon stop (exit): ") + *failure);
    }
    co_await hostChannel().invokeMethod(QStringLiteral("stop"));
}

namespace {

// Runs one exit job within its budget and appends its report entry when it ends (or
// when the budget passes; the job itself goes on in the background).
QCoro::Task<void> timed(QString name, QCoro::Task<void> job, std::chrono::milliseconds budget,
                        std::shared_ptr<QStringList> entries) {
    const std::chrono::milliseconds started = platform::now();
    std::optional<QString> failure;
    try {
        // false means that the budget ran out. That case and an exception both end as text in the
        // entry, so one failed job does not keep shutdownForExit from waiting for the others.
        const bool inTime = co_await platform::withTimeout(std::move(job), budget);
        if (!inTime)
            failure = QStringLiteral("TimeoutException after %1 ms: Future not completed").arg(budget.count());
    } catch (...) {
        failure = platform::describeException(std::current_exception());
    }
    // An entry reads "dns 42ms", or "core 3000ms FAILED(...)" with the reason in the brackets.
    QString entry = name + QStringLiteral(" ") + QString::number((platform::now() - started).count()) + QStringLiteral("ms");
    if (failure) entry += QStringLiteral(" FAILED(") + *failure + QStringLiteral(")");
    entries->append(entry);
}

} // namespace

QCoro::Task<void> SingboxService::shutdownForExit() {
    const _CoreOperation operation;
    const std::chrono::milliseconds started = platform::now();
    auto entries = std::make_shared<QStringList>();
    TrafficMonitor::stop();
    plainConfigPath.reset();
    // A QCoro task begins to run when it is called, so the three jobs overlap and the waits below
    // only collect them. Jobs of 200, 500 and 900 ms take about 900 ms together, not 1600. Entries
    // appear in the order in which the jobs end.
    auto proxy = timed(QStringLiteral("proxy"), clearSystemProxy(), platform::durations::exitProxyBudget(), entries);
    auto dns = timed(QStringLiteral("dns"), SingboxMacDns::restore(), platform::durations::exitDnsBudget(), entries);
    auto core = timed(QStringLiteral("core"), _stopCoreForExit(), platform::durations::exitCoreBudget(), entries);
    co_await proxy;
    co_await dns;
    co_await core;
    const QString report = QStringLiteral("total %1ms (%2)").arg((platform::now() - started).count()).arg(entries->join(QStringLiteral(", ")));
    appLogger().info(QStringLiteral("[SingboxService] exit cleanup ") + report);
    // Kept as a preference so that logLastExitReport can write it to the log in a later run.
    prefs::lastExitReport.set(report);
    emit engine().coreStopped();
}

QCoro::Task<void> SingboxService::logLastExitReport() {
    try {
        const auto report = prefs::lastExitReport.read();
        if (!report) co_return;
        appLogger().info(QStringLiteral("[SingboxService] last exit cleanup ") + *report);
        // Removed once logged, so a report appears a single time. A failure anywhere in here is
        // dropped, as the report is for information only.
        prefs::lastExitReport.remove();
    } catch (...) {
    }
}

void SingboxService::resetForTesting() {
    lastNodes.reset();
    plainConfigPath.reset();
    // Raised and not set to zero: a timer still pending from an earlier test holds an older
    // number, and counting again from zero could make that number current once more.
    ++configCleanupGeneration;
    activeCachePath.reset();
    _coreOperations = 0;
    EngineState::instance().resetForTesting();
    TrafficMonitor::resetForTesting();
}
