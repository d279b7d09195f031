#include "platform/url_opener.h"

#include <QDesktopServices>

namespace platform {

namespace {

class DesktopBrowser final : public UrlOpener {
protected:
    bool hand(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

} // namespace

bool UrlOpener::isOpenable(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
}

bool UrlOpener::open(const QUrl &url) { return isOpenable(url) && hand(url); }

UrlOpener &UrlOpener::desktop() {
    static DesktopBrowser browser;
    return browser;
}

} // namespace platform
