// The system proxy on a GNOME-family desktop against the real settings database: the
// dconf backend of the private session, read back with gsettings.

#include "own_proxy.h"

namespace {
const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");
} // namespace

class RealGnomeProxy : public AppTest {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PART("QELM_GSETTINGS_MISSING");
        for (const QString &schema : {kProxy, kHttp, kHttps, kSocks})
            session::tool(QStringLiteral("gsettings"), {QStringLiteral("reset-recursively"), schema});
    }
};

TEST_F(RealGnomeProxy, SettingAndClearingWritesWhatGsettingsReadsBack) {
    own_proxy::apply();
    EXPECT_EQ(session::gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
    for (const QString &schema : {kHttp, kHttps, kSocks}) {
        EXPECT_EQ(session::gsettingsGet(schema, QStringLiteral("host")), QStringLiteral("'127.0.0.1'")) << schema.toStdString();
        EXPECT_EQ(session::gsettingsGet(schema, QStringLiteral("port")), QStringLiteral("7890")) << schema.toStdString();
    }

    own_proxy::release();
    EXPECT_EQ(session::gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
}

TEST_F(RealGnomeProxy, TheUsersOwnSettingsComeBackWhenTheApplicationClearsItsOwn) {
    // The user's proxy, set the way the desktop's settings page sets it.
    ASSERT_TRUE(session::gsettingsSet(kHttp, QStringLiteral("host"), QStringLiteral("'proxy.corp.example'")));
    ASSERT_TRUE(session::gsettingsSet(kHttp, QStringLiteral("port"), QStringLiteral("3128")));
    ASSERT_TRUE(session::gsettingsSet(kSocks, QStringLiteral("host"), QStringLiteral("'socks.corp.example'")));
    ASSERT_TRUE(session::gsettingsSet(kSocks, QStringLiteral("port"), QStringLiteral("1080")));
    ASSERT_TRUE(session::gsettingsSet(kProxy, QStringLiteral("mode"), QStringLiteral("'manual'")));

    own_proxy::apply();
    EXPECT_EQ(session::gsettingsGet(kHttp, QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
    // A second start of the local proxy keeps what was remembered from the user.
    own_proxy::apply();

    own_proxy::release();
    EXPECT_EQ(session::gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
    EXPECT_EQ(session::gsettingsGet(kHttp, QStringLiteral("host")), QStringLiteral("'proxy.corp.example'"));
    EXPECT_EQ(session::gsettingsGet(kHttp, QStringLiteral("port")), QStringLiteral("3128"));
    EXPECT_EQ(session::gsettingsGet(kSocks, QStringLiteral("host")), QStringLiteral("'socks.corp.example'"));
    EXPECT_EQ(session::gsettingsGet(kSocks, QStringLiteral("port")), QStringLiteral("1080"));
    EXPECT_EQ(session::gsettingsGet(kHttps, QStringLiteral("host")), QStringLiteral("''"));

    // Clearing again (a start-up sweep) leaves the user's proxy alone.
    own_proxy::release();
    EXPECT_EQ(session::gsettingsGet(kHttp, QStringLiteral("host")), QStringLiteral("'proxy.corp.example'"));
    EXPECT_EQ(session::gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
}
