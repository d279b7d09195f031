/*
 * Checks that an address is openable before the virtual hand() sees it; the desktop opener passes
 * it on to QDesktopServices.
 */
#include "platform/url_opener.h"

#include "platform/forwarding_page.h"

#include <QDesktopServices>
#include <QFile>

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

bool UrlOpener::openPrivately(const QUrl &url) {
    if (!isOpenable(url)) return false;
    const std::optional<QUrl> page = ForwardingPage::create(url);
    if (!page) return false;
    if (hand(*page)) return true;
    // The page was not taken, so nothing will load it, and it must not stay on disk. After a
    // success it stays, because the browser may still have to read it.
    QFile::remove(page->toLocalFile());
    return false;
}

UrlOpener &UrlOpener::desktop() {
    static DesktopBrowser browser;
    return browser;
}

} // namespace platform
