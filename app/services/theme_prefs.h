#pragma once
// The user's theme choice (system, light or dark), kept under the preference
// "theme_mode" and observable by the root view.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

enum class ThemeMode { system, light, dark };

class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    ThemeMode value() const { return m_value; }
    void setValue(ThemeMode mode) {
        if (mode == m_value) return;
        m_value = mode;
        emit changed(mode);
    }

signals:
    void changed(ThemeMode mode);

private:
    ThemeMode m_value = ThemeMode::system;
};

class ThemePrefs {
public:
    static ThemeNotifier &themeNotifier();
    // Reads "theme_mode": "light", "dark", anything else (or nothing) is system.
    static QCoro::Task<void> load();
    // Sets the notifier first, then stores the choice.
    static QCoro::Task<void> set(ThemeMode mode);

    static QString modeName(ThemeMode mode);
    static void resetForTesting();
};
