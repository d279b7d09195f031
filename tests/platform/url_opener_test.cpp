#include "platform/url_opener.h"
#include "support/fake_browser.h"
#include "support/test_env.h"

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
