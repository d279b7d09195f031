#include "platform/url_opener.h"
#include "support/test_env.h"

TEST(UrlOpener, OpensOnlyHttpAndHttps) {
    QList<QUrl> opened;
    platform::UrlOpener::setHandlerForTesting([&](const QUrl &u) {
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
    for (const auto &c : cases) EXPECT_EQ(platform::UrlOpener::open(QUrl(c.url)), c.opens) << c.url;
    EXPECT_EQ(opened.size(), 3);
    platform::UrlOpener::setHandlerForTesting({});
}
