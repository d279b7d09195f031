/*
 * Finds out whether the login item started this process, and reads or switches that item by asking
 * the host over the channel. detect leaves its result in the shared launchedSilently flag, so it
 * has to finish before the flag is relied on. Failures are treated differently: detect and
 * isEnabled log them, while setEnabled passes them to its caller.
 */
#include "services/launch_at_login.h"

#include "config.h"
#include "platform/async.h"
#include "platform/durations.h"
#include "platform/method_channel.h"
#include "services/app_logger.h"
#include "services/host_channel.h"

bool LaunchAtLogin::launchedSilently = false;

QString LaunchAtLogin::entryName() { return configOr(QStringLiteral("title"), QStringLiteral("Ruvane")); }

QCoro::Task<void> LaunchAtLogin::detect(QStringList arguments) {
    if (arguments.contains(QStringLiteral("--autostart"))) {
        launchedSilently = true;
        // The argument settles the question, so the host is not asked and no timeout can delay the
        // start.
        co_return;
    }
    try {
        const auto answer = co_await platform::orTimeout(hostChannel().invokeMethod(QStringLiteral("launchedAtLogin")),
                                                         platform::durations::launchedAtLoginTimeout());
        // An answer that is not a boolean, such as null, counts as false instead of throwing.
        launchedSilently = answer.is_boolean() && answer.get<bool>();
    } catch (...) {
        // After a failure or timeout the flag keeps the value it had, which is false at process
        // start.
        appLogger().warning(QStringLiteral("[LaunchAtLogin] detect failed: ") + platform::describeException(std::current_exception()));
    }
    appLogger().info(QStringLiteral("[LaunchAtLogin] launched at login: ") +
                     (launchedSilently ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<bool> LaunchAtLogin::isEnabled() {
    try {
        platform::json args = {{"name", entryName().toStdString()}};
        const auto answer = co_await hostChannel().invokeMethod(QStringLiteral("getLaunchAtLogin"), args);
        co_return answer.is_boolean() && answer.get<bool>();
    } catch (...) {
        appLogger().warning(QStringLiteral("[LaunchAtLogin] query failed: ") + platform::describeException(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<void> LaunchAtLogin::setEnabled(bool enabled) {
    platform::json args = {{"name", entryName().toStdString()}, {"enabled", enabled}};
    try {
        co_await hostChannel().invokeMethod(QStringLiteral("setLaunchAtLogin"), args);
    } catch (const platform::PlatformException &e) {
        // The code stands in when the host sent no message, so the caller still has something to
        // show.
        throw LaunchAtLoginException(e.message().isEmpty() ? e.code() : e.message());
    }
}

void LaunchAtLogin::resetForTesting() { launchedSilently = false; }
