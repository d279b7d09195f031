/*
 * Turns a failed switch of enhanced mode into one toast text. The exception's type is tried first,
 * then its description is searched for known phrases, and whatever matches neither gets the
 * generic text.
 */
#include "screens/dash/home/home_tun_failure.h"

#include "platform/async.h"
#include "platform/localization.h"
#include "services/singbox/admin_rights.h"

std::optional<QString> adminRightsUnavailableText(const std::exception_ptr &failure) {
    // Rethrowing is how the type behind an exception_ptr is found, so failure must hold an
    // exception; other types end in the empty result.
    try {
        std::rethrow_exception(failure);
    } catch (const AdminRightsUnavailableError &e) {
        return e.message();
    } catch (...) {
    }
    return std::nullopt;
}

QString tunSwitchFailureText(const std::exception_ptr &failure) {
    if (auto cause = adminRightsUnavailableText(failure)) return *cause;
    const QString text = platform::describeException(failure);
    const QString hostStartFailed = QStringLiteral("sing-box 启动失败");
    if (text.contains(QStringLiteral("取消了授权"))) return translate(QStringLiteral("home.admin_required"));
    if (const qsizetype at = text.indexOf(hostStartFailed); at >= 0) {
        // The host's words are not the user's language: a translated summary, then the
        // core's own detail.
        QString detail = text.mid(at + hostStartFailed.size()).trimmed();
        // The detail may follow a full-width or an ASCII colon, or several: ": : port in use"
        // becomes "port in use".
        while (!detail.isEmpty() && (detail.front() == QChar(0xFF1A) || detail.front() == QLatin1Char(':')))
            detail = detail.mid(1).trimmed();
        QString toast = translate(QStringLiteral("home.tun_start_failed"));
        if (!detail.isEmpty()) toast += QStringLiteral(": ") + detail;
        return toast;
    }
    return translate(QStringLiteral("home.toggle_failed"));
}
