#pragma once
// Shared set-up of the tests against the real desktop parts. They run only inside the
// private session that private_session.sh starts (its own bus, keyring, settings
// database and home); anywhere else, and where a part is missing, they skip and say why.

#include "support/test_env.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace session {

// Why the tests of a part cannot run here (`variable`, where given, names what the part
// lacks), or nullopt when they can.
inline std::optional<QString> missing(const char *variable = nullptr) {
    if (qEnvironmentVariable("QELM_PRIVATE_SESSION") != QStringLiteral("1")) {
        const QString why = qEnvironmentVariable("QELM_SESSION_MISSING");
        return why.isEmpty() ? QStringLiteral("not inside a private desktop session (ctest runs these tests in one)") : why;
    }
    const QString why = variable ? qEnvironmentVariable(variable) : QString();
    return why.isEmpty() ? std::nullopt : std::optional<QString>(why);
}

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
    bool ok() const { return exitCode == 0; }
};

// Runs a desktop tool to its end (a generous limit: the machine may be busy).
inline ToolRun tool(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("%1 did not finish").arg(program);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return r;
}

// What `gsettings get schema key` reads back.
inline QString gsettingsGet(const QString &schema, const QString &key) {
    return tool(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}).out;
}

inline bool gsettingsSet(const QString &schema, const QString &key, const QString &value) {
    return tool(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value}).ok();
}

// A call to the secret service over the session bus.
inline ToolRun secretService(const QString &objectPath, const QString &method, const QStringList &args = {}) {
    QStringList all{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"), objectPath,
                    QStringLiteral("--method"), method};
    return tool(QStringLiteral("gdbus"), all + args);
}

inline const QString kService = QStringLiteral("/org/freedesktop/secrets");
inline const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

inline QString property(const QString &objectPath, const QString &interface, const QString &name) {
    return secretService(objectPath, QStringLiteral("org.freedesktop.DBus.Properties.Get"), {interface, name}).out;
}

// The attributes of every item of the login keyring, as gdbus prints them (one text
// per item, e.g. "{'user': 'auth_token', ...}").
inline QStringList loginItemAttributes() {
    const QString items = property(kLogin, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Items"));
    QStringList attributes;
    static const QRegularExpression path(QStringLiteral("'(/org/freedesktop/secrets/collection/login/[^']+)'"));
    for (auto it = path.globalMatch(items); it.hasNext();)
        attributes << property(it.next().captured(1), QStringLiteral("org.freedesktop.Secret.Item"),
                               QStringLiteral("Attributes"));
    return attributes;
}

// The login keyring holds an item whose attributes name `key`.
inline bool keyringHolds(const QString &key) {
    for (const QString &a : loginItemAttributes())
        if (a.contains(QLatin1Char('\'') + key + QLatin1Char('\''))) return true;
    return false;
}

// What the default alias points at ("/" when nothing).
inline QString defaultCollection() {
    return secretService(kService, QStringLiteral("org.freedesktop.Secret.Service.ReadAlias"), {QStringLiteral("default")}).out;
}

} // namespace session

// A test of a real desktop part: skipped, with the reason, where the part is missing.
#define SKIP_WITHOUT_PART(variable)                                                       \
    do {                                                                                  \
        if (const auto why = session::missing(variable)) GTEST_SKIP() << why->toStdString(); \
    } while (false)
