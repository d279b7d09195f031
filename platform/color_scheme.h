#pragma once
// The desktop's light or dark preference, followed while the application runs: the
// settings portal's "color-scheme" (org.freedesktop.appearance) on the session bus,
// read at start and watched for changes. Desktops without the portal say nothing, and
// the palette the platform gave at start stands.

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {

class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    static DesktopColorScheme &instance();

    // Reads the preference and watches it, on the named bus connection (tests) or the
    // session bus. A second call does nothing.
    void start(const QString &connectionName = {});
    // true: dark, false: light; nullopt while the desktop states no preference.
    std::optional<bool> prefersDark() const { return m_dark; }

    // Forgets what was read and stops watching (tests).
    static void resetForTesting();

signals:
    // The desktop's preference changed (nullopt: it states none any more).
    void changed(std::optional<bool> dark);

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void take(std::optional<bool> dark);

    bool m_started = false;
    QString m_connection;
    std::optional<bool> m_dark;
};

} // namespace platform
