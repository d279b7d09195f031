#pragma once
// The key-value preference store (texts, booleans, integers, text lists), kept in an
// INI file of the user's configuration folder. Tests point it at a file of their own.

#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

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

// One preference: its stored name, the type it is read and written as (QString, bool,
// qint64 or QStringList, each stored as the matching set* call stores it) and the value
// it has when nothing usable is stored.
template<typename T>
struct PrefKey {
    static_assert(std::is_same_v<T, QString> || std::is_same_v<T, bool> || std::is_same_v<T, qint64> ||
                      std::is_same_v<T, QStringList>,
                  "a preference is a text, a boolean, an integer or a text list");

    const char *name;
    T fallback{};

    QString key() const { return QString::fromLatin1(name); }

    // The stored value; nullopt when there is none or it is of another kind.
    std::optional<T> read() const {
        if constexpr (std::is_same_v<T, QString>) return Preferences::getString(key());
        else if constexpr (std::is_same_v<T, bool>) return Preferences::getBool(key());
        else if constexpr (std::is_same_v<T, qint64>) return Preferences::getInt(key());
        else return Preferences::getStringList(key());
    }
    // The stored value, or the fallback.
    T get() const { return read().value_or(fallback); }
    bool set(const T &value) const {
        if constexpr (std::is_same_v<T, QString>) return Preferences::setString(key(), value);
        else if constexpr (std::is_same_v<T, bool>) return Preferences::setBool(key(), value);
        else if constexpr (std::is_same_v<T, qint64>) return Preferences::setInt(key(), value);
        else return Preferences::setStringList(key(), value);
    }
    // Whether anything is stored under the name, of whatever kind.
    bool exists() const { return Preferences::containsKey(key()); }
    bool remove() const { return Preferences::remove(key()); }
};

} // namespace platform
