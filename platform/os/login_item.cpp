/*
 * Turns starting at login on and off by writing or deleting one per-user file, whose existence is
 * the whole state. setEnabled() picks the path by backend, builds the property list or the desktop
 * entry as bytes and writes it; isEnabled() only looks for that path. The backend is a run-time
 * argument, so the code for both formats is built on either system. Errors come back as text, and
 * nullopt means success.
 */
#include "platform/os/login_item.h"

#include "platform/app_paths.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {

QString xmlEscape(const QString &text) { return text.toHtmlEscaped(); }

QString autostartDirectory() {
    // XDG base directories: a relative XDG_CONFIG_HOME is invalid and ignored.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or relative value falls back to the home folder: XDG_CONFIG_HOME=conf still gives
    // ~/.config/autostart.
    const QString base = !configured.isEmpty() && QDir::isAbsolutePath(configured)
                             ? configured
                             : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

std::optional<QString> writeFile(const QString &path, const QByteArray &data) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) return QStringLiteral("cannot create directory ") + dir;
    // A failed write arrives as an exception and is turned into text here, so setEnabled() reports
    // it the same way as its other errors.
    try {
        writeFileAtomically(path, data, 0644);
    } catch (const FileWriteError &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

} // namespace

QString LoginItem::label() { return AppPaths::bundleId() + QStringLiteral(".autostart"); }

QString LoginItem::entryPath(AdminBackend backend) {
    if (backend == AdminBackend::MacOS)
        return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") + label() + QStringLiteral(".plist");
    return autostartDirectory() + QLatin1Char('/') + label() + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled(AdminBackend backend) { return QFileInfo::exists(entryPath(backend)); }

std::optional<QString> LoginItem::setEnabled(AdminBackend backend, bool enabled, const QString &executable) {
    const QString path = entryPath(backend);
    if (!enabled) {
        // A missing entry is already the wanted state; one that stays is a failure.
        QFile entry(path);
        // Existence is checked first because remove() also returns false for a file that is not
        // there.
        if (!QFileInfo::exists(path) || entry.remove()) return std::nullopt;
        return QStringLiteral("cannot remove ") + path + QStringLiteral(": ") + entry.errorString();
    }
    // Checked after the removal branch, so an entry can be switched off without knowing the
    // executable.
    if (executable.isEmpty()) return QStringLiteral("executable path unavailable");
    if (backend == AdminBackend::MacOS) return writeFile(path, launchAgentPlist(label(), executable));
    // A line break cannot be written into a desktop entry's value.
    if (executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return QStringLiteral("executable path unusable in an autostart entry");
    return writeFile(path, autostartDesktopEntry(executable));
}

QByteArray LoginItem::launchAgentPlist(const QString &label, const QString &executable) {
    // Keys in the order the system's serialiser writes them (sorted).
    QString xml;
    xml += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    xml += QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
    xml += QStringLiteral("<plist version=\"1.0\">\n<dict>\n");
    xml += QStringLiteral("\t<key>Label</key>\n\t<string>") + xmlEscape(label) + QStringLiteral("</string>\n");
    xml += QStringLiteral("\t<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>\n");
    // launchd passes each string of the array as one argument with no shell in between, so a path
    // with spaces needs only XML escaping.
    xml += QStringLiteral("\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>") + xmlEscape(executable) +
           QStringLiteral("</string>\n\t\t<string>--autostart</string>\n\t</array>\n");
    xml += QStringLiteral("\t<key>RunAtLoad</key>\n\t<true/>\n");
    xml += QStringLiteral("</dict>\n</plist>\n");
    return xml.toUtf8();
}

// Works in two passes, because a reader undoes the value's escapes first and the Exec quoting
// second. For a$b the first pass gives "a\$b" and the second "a\\$b", quotes included. A path with
// 50% in it gets 50%%, since a single % would start a field code.
QString LoginItem::desktopExecQuote(const QString &argument) {
    // Inside the double quotes of an Exec argument, ", `, $ and \ take a backslash;
    // then the value itself escapes every backslash again, and % is doubled.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\')) value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%')) value += QStringLiteral("%%");
        else value += c;
    }
    return value;
}

QByteArray LoginItem::autostartDesktopEntry(const QString &executable) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=QELM\n");
    // The flag stays outside the quotes, so it arrives as an argument of its own.
    text += QStringLiteral("Exec=") + desktopExecQuote(executable) + QStringLiteral(" --autostart\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

} // namespace platform
