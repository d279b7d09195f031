#include "platform/os/core_rights.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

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

QStringList &setcapDirectoriesOverride() {
    static QStringList dirs;
    return dirs;
}

} // namespace

QStringList CoreRights::setcapDirectories() {
    if (!setcapDirectoriesOverride().isEmpty()) return setcapDirectoriesOverride();
    return {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/sbin"), QStringLiteral("/bin")};
}

void CoreRights::setSetcapDirectoriesForTesting(const QStringList &directories) {
    setcapDirectoriesOverride() = directories;
}

QString CoreRights::grantScript(AdminBackend backend, const QString &path, const QString &sha256Hex, uint owner) {
    const bool mac = backend == AdminBackend::MacOS;
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString ownerOfHere = mac ? QStringLiteral("$(stat -f %u .)") : QStringLiteral("$(stat -c %u .)");
    const QString user = shellQuote(QString::number(owner));
    QStringList lines = {QStringLiteral("umask 077")};
    if (!mac)
        lines << QStringLiteral("command -v setcap >/dev/null 2>&1 || { echo 'setcap: command not found' >&2; exit 1; }");
    // The core's folder, held as the working directory from here on: the user's own,
    // closed to everyone else before the core gets any rights.
    lines << QStringLiteral("cd -P -- ") + shellQuote(folder) + QStringLiteral(" || exit 1")
          << QStringLiteral("if [ \"") + ownerOfHere + QStringLiteral("\" != ") + user + QStringLiteral(" ]; then echo ") +
                 shellQuote(folder + QStringLiteral(": not owned by the user")) + QStringLiteral(" >&2; exit 1; fi")
          << QStringLiteral("chmod 0700 . || exit 1")
          // A folder of root's inside it (the same file system, so the copy keeps its
          // rights when it is renamed into place), held in turn.
          << QStringLiteral("t=$(mktemp -d ./.core-rights.XXXXXX) || exit 1")
          << QStringLiteral("cd \"$t\" || exit 1")
          << QStringLiteral("if [ \"") + ownerOfHere +
                 QStringLiteral("\" != 0 ]; then echo 'the folder for the copy was replaced' >&2; exit 1; fi")
          << QStringLiteral("trap 'rm -f ./core; cd .. && rmdir \"$t\"' EXIT")
          << verifiedCopyScript(backend, path, QStringLiteral("./core"), sha256Hex, owner);
    if (mac) {
        lines << QStringLiteral("chown root ./core && chmod 4755 ./core || exit 1")
              << QStringLiteral("mv -f ./core ") + shellQuote(QStringLiteral("../") + info.fileName()) +
                     QStringLiteral(" || exit 1");
    } else {
        lines << QStringLiteral("chown ") + user + QStringLiteral(" ./core && chmod 0700 ./core || exit 1")
              << QStringLiteral("setcap cap_net_admin,cap_net_bind_service+ep ./core || exit 1")
              << QStringLiteral("mv -f -T ./core ") + shellQuote(QStringLiteral("../") + info.fileName()) +
                     QStringLiteral(" || exit 1");
    }
    return lines.join(QLatin1Char('\n'));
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
    CoreRightsGrant out;
    // pkexec answers 127 both when the user may not act as root and when a command is
    // missing; a missing setcap is found out before the password is asked for.
    if (backend == AdminBackend::Linux &&
        QStandardPaths::findExecutable(QStringLiteral("setcap"), setcapDirectories()).isEmpty()) {
        out.message = QStringLiteral("找不到 setcap 命令（libcap2-bin），无法授予 TUN 权限");
        co_return out;
    }
    // What the administrator consents to: the core as it is now.
    const QString sha = fileSha256(path);
    if (sha.isEmpty()) {
        out.message = QStringLiteral("无法读取核心文件：") + path;
        co_return out;
    }
    const AdminPromptResult r = co_await AdminPrompt::runWith(backend, grantScript(backend, path, sha, ::getuid()),
                                                              AdminPrompt::defaultTimeout());
    if (r.ok) {
        out.outcome = CoreRightsGrant::Outcome::Granted;
        co_return out;
    }
    if (r.cancelled) {
        out.outcome = CoreRightsGrant::Outcome::Cancelled;
        co_return out;
    }
    out.outcome = r.problem == AdminPromptProblem::none ? CoreRightsGrant::Outcome::Failed
                                                         : CoreRightsGrant::Outcome::Unavailable;
    out.problem = r.problem;
    if (backend == AdminBackend::MacOS) {
        const AppleScriptError e = parseAppleScriptError(r.error);
        if (e.number == -128) out.outcome = CoreRightsGrant::Outcome::Cancelled;
        out.message = e.message;
    } else {
        out.message = lastLine(r.error);
        if (out.message.isEmpty() && r.exitCode == 127) out.message = QStringLiteral("未获授权（pkexec 127）");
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
