// The "system" theme follows the desktop's colour scheme as the settings portal reports
// it: a portal stand-in on a private bus answers the first read and announces changes.
#include "startup_support.h"

#include "app_theme.h"
#include "platform/color_scheme.h"
#include "support/private_bus.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

// The settings portal's Read and SettingChanged for "org.freedesktop.appearance"
// "color-scheme" (1 dark, 2 light, 0 no preference).
class FakePortal : public QDBusVirtualObject {
public:
    uint scheme = 0;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.interface() != kSettings || message.member() != QLatin1String("Read")) return false;
        // Portals before version 2 wrap the value in a second variant.
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    void announce(QDBusConnection bus, uint value) {
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kSettings, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(value)));
        bus.send(signal);
    }
};

class DesktopThemeTest : public StartupTest {
protected:
    void TearDown() override {
        platform::DesktopColorScheme::resetForTesting();
        StartupTest::TearDown();
    }
};

TEST_F(DesktopThemeTest, TheSystemThemeFollowsTheDesktopsColourSchemeWhileRunning) {
    PrivateBus bus;
    ASSERT_TRUE(bus.running());
    QDBusConnection portalSide = bus.connect(QStringLiteral("portal"));
    FakePortal portal;
    portal.scheme = 1;
    ASSERT_TRUE(portalSide.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalSide.registerVirtualObject(kPath, &portal));
    bus.connect(QStringLiteral("app"));

    StartupApp app(connection(), engine);
    platform::DesktopColorScheme::instance().start(QStringLiteral("app"));
    waitUntil([] { return AppTheme::current().dark; }); // the desktop prefers dark at start

    portal.announce(portalSide, 2);
    waitUntil([] { return !AppTheme::current().dark; }); // switched to light
    portal.announce(portalSide, 1);
    waitUntil([] { return AppTheme::current().dark; }); // and back to dark

    // A theme the user chose stays whatever the desktop does.
    runTask(ThemePrefs::set(ThemeMode::light));
    portal.announce(portalSide, 2);
    portal.announce(portalSide, 1);
    waitUntil([] { return platform::DesktopColorScheme::instance().prefersDark() == true; });
    EXPECT_FALSE(AppTheme::current().dark);
}

} // namespace
