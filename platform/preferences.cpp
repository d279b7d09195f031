#include "platform/preferences.h"

#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/json_parse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

QString &overridePath() {
    static QString p;
    return p;
}

std::unique_ptr<QSettings> &settingsPtr() {
    static std::unique_ptr<QSettings> s;
    return s;
}

// The file holds the cached API route (and, from earlier versions, the sign-in token):
// readable by its owner only. It is created empty and private before the first write;
// Qt's atomic save keeps the mode of the file it replaces, and an older file is made
// private too.
void keepPrivate(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT) return;
        try {
            writePrivateFile(path, QByteArray());
        } catch (const FileWriteError &) {
            // The store's own writes then fail and say so.
        }
        return;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(name.constData(), 0600);
}

QSettings &settings() {
    auto &s = settingsPtr();
    if (!s) {
        const QString path = Preferences::filePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        keepPrivate(path);
        s = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }
    return *s;
}

// Each value is kept as JSON text, so its kind survives the INI file: a text "true"
// is not read back as a boolean, nor a one-element list as a text.
std::optional<nlohmann::json> read(const QString &key) {
    const QVariant v = settings().value(key);
    if (!v.isValid()) return std::nullopt;
    return platform::parseJson(v.toString().toStdString());
}

bool write(const QString &key, const nlohmann::json &v) {
    settings().setValue(key, QString::fromStdString(v.dump()));
    settings().sync();
    return settings().status() == QSettings::NoError;
}

} // namespace

QString Preferences::filePath() {
    if (!overridePath().isEmpty()) return overridePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/") +
           AppPaths::bundleId() + QStringLiteral("/preferences.ini");
}

void Preferences::useFileForTesting(const QString &path) {
    settingsPtr().reset();
    overridePath() = path;
}

std::optional<QString> Preferences::getString(const QString &key) {
    const auto v = read(key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> Preferences::getBool(const QString &key) {
    const auto v = read(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> Preferences::getInt(const QString &key) {
    const auto v = read(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<qint64>();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) {
    const auto v = read(key);
    if (!v || !v->is_array()) return std::nullopt;
    QStringList out;
    for (const auto &e : *v) {
        if (!e.is_string()) return std::nullopt;
        out << QString::fromStdString(e.get<std::string>());
    }
    return out;
}

bool Preferences::setString(const QString &key, const QString &value) { return write(key, value.toStdString()); }
bool Preferences::setBool(const QString &key, bool value) { return write(key, value); }
bool Preferences::setInt(const QString &key, qint64 value) { return write(key, value); }
bool Preferences::setStringList(const QString &key, const QStringList &value) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto &s : value) arr.push_back(s.toStdString());
    return write(key, arr);
}

bool Preferences::containsKey(const QString &key) { return settings().contains(key); }

bool Preferences::remove(const QString &key) {
    settings().remove(key);
    settings().sync();
    return settings().status() == QSettings::NoError;
}

void Preferences::clear() {
    settings().clear();
    settings().sync();
}

} // namespace platform
