// The system proxy on KDE Plasma, which ignores GNOME's settings: the "Proxy Settings"
// of kioslaverc in the private session's configuration folder, read back with
// kreadconfig5.

#include "own_proxy.h"

#include <QFile>
#include <QStandardPaths>

// Runs the shared proxy code against a KDE session and checks each step through KDE's own
// command-line tools. SetUp presents the session as Plasma 5 and removes the settings file, so no
// test sees another's values. The tests then call own_proxy::apply() and own_proxy::release() in
// that order and compare the stored keys. All state passes through that one file, so a user's
// settings must be written before apply() for release() to bring them back.
class RealKdeProxy : public AppTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PART(nullptr);
        for (const char *name : {"kwriteconfig5", "kreadconfig5"})
            if (QStandardPaths::findExecutable(QLatin1String(name)).isEmpty())
                GTEST_SKIP() << name << " is not installed (Debian package libkf5config-bin)";
        desktop.set("XDG_CURRENT_DESKTOP", QByteArray("KDE"));
        desktop.set("KDE_SESSION_VERSION", QByteArray("5"));
        // Each test starts from a desktop without proxy settings.
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kioslaverc"));
    }

    // Looks at the output alone, not the exit status, so a key without a value reads as empty
    // text.
    static QString read(const QString &key) {
        return session::tool(QStringLiteral("kreadconfig5"), {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                                                              QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key})
            .out;
    }
    // Returns the tool's success so that a test can stop before apply() runs on half-written user
    // settings.
    static bool write(const QString &key, const QString &value) {
        return session::tool(QStringLiteral("kwriteconfig5"), {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                                                               QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value})
            .ok();
    }

    ScopedEnv desktop;
};

TEST_F(RealKdeProxy, TheUsersOwnSettingsComeBackWhenTheApplicationClearsItsOwn) {
    ASSERT_TRUE(write(QStringLiteral("httpProxy"), QStringLiteral("http://proxy.corp.example 3128")));
    ASSERT_TRUE(write(QStringLiteral("socksProxy"), QStringLiteral("socks://socks.corp.example 1080")));
    ASSERT_TRUE(write(QStringLiteral("ProxyType"), QStringLiteral("1")));

    own_proxy::apply();
    // The type was already 1 before apply(), so only the addresses below show that the values
    // changed.
    EXPECT_EQ(read(QStringLiteral("ProxyType")), QStringLiteral("1"));
    EXPECT_EQ(read(QStringLiteral("httpProxy")), QStringLiteral("http://127.0.0.1 7890"));
    EXPECT_EQ(read(QStringLiteral("httpsProxy")), QStringLiteral("http://127.0.0.1 7890"));
    EXPECT_EQ(read(QStringLiteral("socksProxy")), QStringLiteral("socks://127.0.0.1 7890"));

    own_proxy::release();
    EXPECT_EQ(read(QStringLiteral("ProxyType")), QStringLiteral("1"));
    EXPECT_EQ(read(QStringLiteral("httpProxy")), QStringLiteral("http://proxy.corp.example 3128"));
    EXPECT_EQ(read(QStringLiteral("socksProxy")), QStringLiteral("socks://socks.corp.example 1080"));
    EXPECT_EQ(read(QStringLiteral("httpsProxy")), QString());

    // Clearing again leaves the user's proxy alone.
    own_proxy::release();
    EXPECT_EQ(read(QStringLiteral("httpProxy")), QStringLiteral("http://proxy.corp.example 3128"));
}

TEST_F(RealKdeProxy, WithoutEarlierSettingsClearingSwitchesTheProxyOff) {
    own_proxy::apply();
    EXPECT_EQ(read(QStringLiteral("ProxyType")), QStringLiteral("1"));
    own_proxy::release();
    // An explicit 0 is expected here; a merely deleted key would read as empty text and fail.
    EXPECT_EQ(read(QStringLiteral("ProxyType")), QStringLiteral("0"));
}
