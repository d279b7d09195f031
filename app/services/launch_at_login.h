#pragma once
// Whether this launch came from the login item, and the login item itself, through the
// host on channel "ruvane/singbox".

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stdexcept>

// The host refused to switch the login item; the text is the host's message.
class LaunchAtLoginException : public std::runtime_error {
public:
    explicit LaunchAtLoginException(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

class LaunchAtLogin {
public:
    // This launch came from the login item: the window stays hidden during start-up.
    static bool launchedSilently;

    // "--autostart" in the arguments, else the host's answer to launchedAtLogin (5 s).
    static QCoro::Task<void> detect(QStringList arguments);
    static QCoro::Task<bool> isEnabled();
    static QCoro::Task<void> setEnabled(bool enabled);

    // The name that identifies the login item to the host.
    static QString entryName();
    static void resetForTesting();
};
