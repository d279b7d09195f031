/*
 * Keeps the desktop's light or dark preference as an optional bool and reports changes to it.
 * start() subscribes to the portal's change signal and then sends one asynchronous read. The
 * read's reply and later signals both pass through schemeOf(), which turns the portal's variant
 * into true, false or nullopt, and then through take(), which stores the result and emits
 * changed() if it differs. Nothing here blocks, so prefersDark() gives nullopt until an answer has
 * arrived.
 */
#include "platform/color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal's value: 1 prefers dark, 2 prefers light, 0 (or anything else) states no
// preference. Older portals wrap the value in a second variant.
std::optional<bool> schemeOf(QVariant value) {
    // A loop rather than a single test, so that a value inside two or more variants is unwrapped
    // down to the number.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that is no number ends as nullopt, just like 0, so callers cannot tell the two
    // apart.
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

} // namespace

DesktopColorScheme &DesktopColorScheme::instance() {
    static DesktopColorScheme scheme;
    return scheme;
}

void DesktopColorScheme::start(const QString &connectionName) {
    if (m_started) return;
    // Set before the connection is checked: a start() that finds no bus still counts as started,
    // and later calls return at once.
    m_started = true;
    m_connection = connectionName;
    QDBusConnection bus = connectionName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName);
    if (!bus.isConnected()) return;
    // The slot's variant type must be known by name before the bus can match it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before the read, so a change made while the read is under way is not
    // missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // An error reply, as on a desktop without the portal, leaves m_dark as it is and emits
        // nothing.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(schemeOf(reply.arguments().constFirst()));
    });
}

void DesktopColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value) {
    if (group == kGroup && key == kKey) take(schemeOf(value.variant()));
}

void DesktopColorScheme::take(std::optional<bool> dark) {
    // m_dark begins as nullopt, so a first answer without a preference emits nothing, and a signal
    // that repeats the known value is dropped.
    if (dark == m_dark) return;
    m_dark = dark;
    emit changed(dark);
}

void DesktopColorScheme::resetForTesting() {
    auto &s = instance();
    if (s.m_started) {
        // m_connection names the bus that start() used, so it may be cleared only after this
        // disconnect.
        QDBusConnection bus = s.m_connection.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(s.m_connection);
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), &s,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    }
    for (QObject *child : s.children()) delete child;
    s.m_started = false;
    s.m_connection.clear();
    s.m_dark.reset();
}

} // namespace platform
