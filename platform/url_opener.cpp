#include "platform/url_opener.h"

#include <QDesktopServices>

namespace platform {

namespace {
std::function<bool(const QUrl &)> &handler() {
    static std::function<bool(const QUrl &)> h;
    return h;
}
} // namespace

bool UrlOpener::isOpenable(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"));
}

bool UrlOpener::open(const QUrl &url) {
    if (!isOpenable(url)) return false;
    if (handler()) return handler()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setHandlerForTesting(std::function<bool(const QUrl &)> h) { handler() = std::move(h); }

} // namespace platform
