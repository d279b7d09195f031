#pragma once
// The key-value preference store (texts, booleans, integers, text lists), kept in an
// INI file of the user's configuration folder. Tests point it at a file of their own.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

class Preferences {
public:
    static std::optional<QString> getString(const QString &key);
    static std::optional<bool> getBool(const QString &key);
    static std::optional<qint64> getInt(const QString &key);
    static std::optional<QStringList> getStringList(const QString &key);

    static bool setString(const QString &key, const QString &value);
    static bool setBool(const QString &key, bool value);
    static bool setInt(const QString &key, qint64 value);
    static bool setStringList(const QString &key, const QStringList &value);

    static bool containsKey(const QString &key);
    static bool remove(const QString &key);
    static void clear();

    // The file behind the store.
    static QString filePath();
    // Uses another file from now on (tests); an empty path returns to the default.
    static void useFileForTesting(const QString &path);
};

} // namespace platform
