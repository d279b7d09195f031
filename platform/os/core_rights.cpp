#include "platform/os/core_rights.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

#include <cstdio>

namespace platform {

namespace {

QString lastLine(const QString &text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString t = it->trimmed();
        if (!t.isEmpty()) return t;
    }
    return {};
}

bool hasFileCapabilities(const QString &path) {
#ifdef Q_OS_LINUX
    const QByteArray p = QFile::encodeName(path);
    return ::getxattr(p.constData(), "security.capability", nullptr, 0) >= 0;
#else
    (void)path;
    return false;
#endif
}

// Replaces the file by a fresh copy that the user owns: a new inode carries neither
// file capabilities nor a set-uid bit.
void replaceWithPlainCopy(const QString &path) {
    const QString tmp = path + QStringLiteral(".plain.tmp");
    QFile::remove(tmp);
    if (!QFile::copy(path, tmp)) return;
    const QByteArray t = QFile::encodeName(tmp);
    const QByteArray p = QFile::encodeName(path);
    if (::chmod(t.constData(), 0755) != 0 || ::rename(t.constData(), p.constData()) != 0) QFile::remove(tmp);
}

} // namespace

QString CoreRights::grantScript(AdminBackend backend, const QString &path) {
    const QString q = shellQuote(path);
    if (backend == AdminBackend::MacOS)
        return QStringLiteral("chown root ") + q + QStringLiteral(" && chmod 4755 ") + q;
    return QStringLiteral("setcap cap_net_admin,cap_net_bind_service+ep ") + q;
}

AppleScriptError CoreRights::parseAppleScriptError(const QString &stdErr) {
    static const QRegularExpression re(QStringLiteral("execution error: (.*) \\((-?\\d+)\\)\\s*$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    AppleScriptError out;
    const auto m = re.match(stdErr.trimmed());
    if (m.hasMatch()) {
        out.message = m.captured(1).trimmed();
        bool ok = false;
        const int n = m.captured(2).toInt(&ok);
        if (ok) out.number = n;
    }
    return out;
}

QCoro::Task<CoreRightsGrant> CoreRights::grant(AdminBackend backend, QString path) {
    const AdminPromptResult r =
        co_await AdminPrompt::runWith(backend, grantScript(backend, path), AdminPrompt::defaultTimeout());
    CoreRightsGrant out;
    if (r.ok) {
        out.outcome = CoreRightsGrant::Outcome::Granted;
        co_return out;
    }
    if (r.cancelled) {
        out.outcome = CoreRightsGrant::Outcome::Cancelled;
        co_return out;
    }
    out.outcome = CoreRightsGrant::Outcome::Failed;
    if (backend == AdminBackend::MacOS) {
        const AppleScriptError e = parseAppleScriptError(r.error);
        if (e.number == -128) out.outcome = CoreRightsGrant::Outcome::Cancelled;
        out.message = e.message;
    } else {
        out.message = lastLine(r.error);
    }
    if (out.message.isEmpty()) out.message = QStringLiteral("授权失败");
    co_return out;
}

bool CoreRights::hasElevatedRights(const QString &path) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if (::stat(p.constData(), &st) != 0) return false;
    if (st.st_uid == 0 && (st.st_mode & S_ISUID)) return true;
    return hasFileCapabilities(path);
}

bool CoreRights::revoke(AdminBackend backend, const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    ::chmod(p.constData(), 0755);  // with the user's own rights; fails on a file root owns
    if (backend == AdminBackend::Linux && hasElevatedRights(path)) {
        // File capabilities cannot be removed with the user's rights, but the user
        // owns the directory and can put a plain copy in the file's place.
        replaceWithPlainCopy(path);
    }
    return !hasElevatedRights(path);
}

} // namespace platform
