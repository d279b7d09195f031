#pragma once
// The environment of a QELM process started by a host test: its own folders under `dir`
// (a private runtime folder among them), the fake system tools, an in-memory credential
// store and the built-in configuration in the file `values`.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

inline QProcessEnvironment qelmProcessEnvironment(const QTemporaryDir &dir, const QString &values) {
    const QString runtime = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("PATH"), QStringLiteral(QELM_FAKE_TOOLS_DIR ":") + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("FAKE_TOOLS_LOG"), dir.filePath(QStringLiteral("tools.log")));
    env.insert(QStringLiteral("QELM_CREDENTIAL_STORE"), QStringLiteral("memory"));
    env.insert(QStringLiteral("QELM_CONFIG"), values);
    return env;
}
