// A core that ends on its own, as SingboxService meets it: the host's report, the
// log line with the core's last words (secrets masked), the system proxy taken off the
// dead port, and the announcement to the screens.

#include "services/singbox/singbox_service.h"
#include "services/singbox/core_output_mask.h"

#include "services/app_logger.h"
#include "services/traffic_monitor.h"

#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/secret_mask.h"

#include <QRegularExpression>

int SingboxService::_coreOperations = 0;

namespace {

using platform::json;

// Members whose text is a credential in a node record (at any depth).
bool credentialKey(const std::string &key) {
    static const QRegularExpression pattern(QStringLiteral("pass|uuid|psk|secret|token|auth|key"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(QString::fromStdString(key)).hasMatch();
}

void collectCredentials(const SingboxService::Json &value, bool underCredential, QStringList &out) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) collectCredentials(it.value(), credentialKey(it.key()), out);
    } else if (value.is_array()) {
        for (const auto &v : value) collectCredentials(v, underCredential, out);
    } else if (underCredential && value.is_string()) {
        out << QString::fromStdString(value.get<std::string>());
    }
}

QString exitText(int exitCode, bool bySignal) {
    return bySignal ? QStringLiteral("signal %1").arg(exitCode) : QStringLiteral("exit code %1").arg(exitCode);
}

} // namespace

QString SingboxService::maskCoreOutput(const QString &text) {
    QStringList secrets;
    if (!EngineState::instance().core().secret.isEmpty()) secrets << EngineState::instance().core().secret;
    if (lastNodes) collectCredentials(*lastNodes, false, secrets);
    // The running document's own: the node list may have moved on since the core read it.
    secrets << runningConfigSecrets;
    std::vector<std::string> all;
    for (const QString &secret : secrets) all.push_back(secret.toStdString());
    return QString::fromStdString(platform::maskSecrets(text.toStdString(), std::move(all)));
}

void SingboxService::listenToHost() {
    platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App)
        .setMethodCallHandler([](const platform::MethodCall &call, const platform::MethodResult &result) {
            if (call.method != QLatin1String("coreExited") || !call.arguments.is_object()) {
                result.notImplemented();
                return;
            }
            const json &a = call.arguments;
            const int code = a.contains("exitCode") && a["exitCode"].is_number_integer() ? a["exitCode"].get<int>() : 0;
            const bool bySignal = a.contains("bySignal") && a["bySignal"].is_boolean() && a["bySignal"].get<bool>();
            const QString lines = a.contains("lastLines") && a["lastLines"].is_string()
                                      ? QString::fromStdString(a["lastLines"].get<std::string>())
                                      : QString();
            result.success(nullptr);
            platform::spawn(coreExitedOnItsOwn(code, bySignal, lines), QStringLiteral("[SingboxService] core exit"));
        });
}

QCoro::Task<void> SingboxService::coreExitedOnItsOwn(int exitCode, bool bySignal, QString lastLines) {
    const QString lines = maskCoreOutput(lastLines.trimmed());
    const QString why = exitText(exitCode, bySignal) +
                        (lines.isEmpty() ? QStringLiteral(", no error output") : QStringLiteral(", last output: ") + logformat::oneLine(lines));
    if (_coreOperations > 0) {
        appLogger().warning(QStringLiteral("[SingboxService] core exited during an operation on it (") + why +
                            QStringLiteral(")"));
        co_return;
    }
    appLogger().error(QStringLiteral("[SingboxService] core exited unexpectedly: ") + why);
    TrafficMonitor::stop();
    CoreExit exit;
    exit.exitCode = exitCode;
    exit.bySignal = bySignal;
    exit.lastLines = lines;
    exit.systemProxyWasOn = EngineState::instance().systemProxyOn();
    // The clear takes its place on the system-proxy chain now, ahead of any set that a
    // restart asks for; the screens hear of the exit meanwhile.
    std::optional<QCoro::Task<void>> clearing;
    if (exit.systemProxyWasOn) clearing.emplace(clearSystemProxy());
    emit EngineState::instance().coreExitedUnexpectedly(exit);
    if (!clearing) co_return;
    try {
        co_await std::move(*clearing);
    } catch (...) {
        appLogger().error(QStringLiteral("[SingboxService] clearing the system proxy after the core exited failed: ") +
                          platform::describeException(std::current_exception()));
    }
}
