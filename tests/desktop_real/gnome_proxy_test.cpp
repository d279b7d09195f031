// The system proxy on a GNOME-family desktop against the real settings database: the
// dconf backend of the private session, read back with gsettings.

#include "session_support.h"

#include "platform/os/system_proxy.h"

namespace {
const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");

// The application's local proxy, as the engine names it.
platform::OwnProxyAddress own() {
    platform::OwnProxyAddress a;
    a.firstPort = 7890;
    a.lastPort = 7890;
    return a;
}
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
    runTask(platform::SystemProxy::apply(platform::AdminBackend::Linux, QStringLiteral("127.0.0.1"), 7890, own()));
    EXPECT_EQ(session::gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
    for (const QString &schema : {kHttp, kHttps, kSocks}) {
        EXPECT_EQ(session::gsettingsGet(schema, QStringLiteral("host")), QStringLiteral("'127.0.0.1'")) << schema.toStdString();
        EXPECT_EQ(session::gsettingsGet(schema, QStringLiteral("port")), QStringLiteral("7890")) << schema.toStdString();
    }

    runTask(platform::SystemProxy::release(platform::AdminBackend::Linux, own()));
    EXPECT_EQ(session::gsettingsGet(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
}
