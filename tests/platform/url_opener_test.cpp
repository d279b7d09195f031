#include "platform/forwarding_page.h"
#include "platform/process_scan.h"
#include "platform/url_opener.h"
#include "support/fake_browser.h"
#include "support/test_env.h"
#include "support/x_server.h"

#include <QGuiApplication>
#include <QRegularExpression>

TEST(UrlOpener, OpensOnlyHttpAndHttps) {
    QList<QUrl> opened;
    FakeBrowser browser([&](const QUrl &u) {
        opened << u;
        return true;
    });
    struct Case {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/pay?id=1", true}, {"http://example.com", true},  {"HTTPS://EXAMPLE.COM", true},
        {"file:///etc/passwd", false},          {"javascript:alert(1)", false}, {"ftp://example.com", false},
        {"example.com", false},                 {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(browser.open(QUrl(c.url)), c.opens) << c.url;
        // The desktop's browser refuses the same addresses before the system sees them.
        if (!c.opens) {
            EXPECT_FALSE(platform::UrlOpener::desktop().open(QUrl(c.url))) << c.url;
        }
    }
    EXPECT_EQ(opened.size(), 3);
}

// The page that forwards to an address with a secret: an immediate refresh, no script,
// and the address kept whole inside its attributes whatever it holds.
TEST(ForwardingPage, ForwardsToTheAddressKeptInsideItsAttributes) {
    struct Case {
        const char *url;
        const char *inPage;
    } cases[] = {
        {"https://panel.example/login?code=abc", "content=\"0; url=https://panel.example/login?code=abc\""},
        {"https://panel.example/?a=1&b=2", "content=\"0; url=https://panel.example/?a=1&amp;b=2\""},
        {"https://panel.example/\"><script>x</script>", "url=https://panel.example/%22%3E%3Cscript%3Ex%3C/script%3E\""},
    };
    for (const Case &c : cases) {
        const QByteArray page = platform::ForwardingPage::html(QUrl(QString::fromUtf8(c.url)));
        EXPECT_TRUE(page.contains(c.inPage)) << page.toStdString();
        EXPECT_FALSE(page.contains("<script")) << page.toStdString();
    }
}

// On a display the desktop's opener hands its address to xdg-open, on that program's
// command line. Here xdg-open is a stand-in that records its arguments and waits until
// the test has looked at every process's arguments.
TEST(UrlOpener, HandsAnAddressWithASecretOverAsAPrivatePage) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "offscreen Qt opens no address; UrlOpenerOnX runs this on an X server";
    TestEnv env;
    const TestRuntimeFolder runtime(env.path());
    const QString log = env.path() + QStringLiteral("/tools.log");
    const QString script = env.path() + QStringLiteral("/script");
    const QString looked = env.path() + QStringLiteral("/looked");
    QDir().mkpath(script);
    QFile hook(script + QStringLiteral("/xdg-open.hook"));
    ASSERT_TRUE(hook.open(QIODevice::WriteOnly));
    hook.write("i=0; while [ ! -e '" + QFile::encodeName(looked) + "' ] && [ $i -lt 6000 ]; do sleep 0.05; i=$((i+1)); done\n");
    hook.close();
    ScopedEnv tools("PATH", pathWithFakeTools(env.path() + QStringLiteral("/bin"), {QStringLiteral("xdg-open")}, qgetenv("PATH")));
    tools.set("FAKE_TOOLS_LOG", QFile::encodeName(log));
    tools.set("FAKE_TOOLS_SCRIPT", QFile::encodeName(script));

    const QString secret = QStringLiteral("one-time-code-5f2c9a");
    const QUrl address(QStringLiteral("https://panel.example/login?code=") + secret);
    ASSERT_TRUE(platform::UrlOpener::desktop().openPrivately(address));
    QStringList call;
    waitUntil([&] {
            QFile f(log);
            call = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char('\t')) : QStringList();
            return call.size() == 2;
        });
    EXPECT_TRUE(platform::scanProcesses(secret).isEmpty());
    EXPECT_EQ(call[0], QStringLiteral("xdg-open"));
    EXPECT_TRUE(isPrivatePageForwardingTo(call[1], runtime.path(), address.toEncoded().toStdString())) << call[1].toStdString();
    // The stand-in ends once it sees the test has looked.
    QFile(looked).open(QIODevice::WriteOnly);
    waitUntil([&] { return platform::scanProcesses(QRegularExpression::escape(env.path())).isEmpty(); });
}

TEST(UrlOpenerOnX, HandsAnAddressWithASecretOverAsAPrivatePage) {
    if (const QString why = XServer::missing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    const XServer::ChildRun run = x.runTestOnIt(QStringLiteral("UrlOpener.HandsAnAddressWithASecretOverAsAPrivatePage"));
    EXPECT_TRUE(run.passed) << run.output;
}
