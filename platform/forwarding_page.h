#pragma once
// A private local page that sends the browser on to an address. An address that carries a
// secret (a one-time sign-in code) would be on the command line of the program that
// opens the browser, and of the browser, where every local user can read it; the page's
// own path holds nothing secret. The page is readable by its owner only (0600), in the
// user's runtime folder, and is removed once the browser has had time to read it.

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace platform {

class ForwardingPage {
public:
    // Writes a page for `target` and returns its file address; none when no page could
    // be written. The page is removed after durations::forwardingPageLifetime.
    static std::optional<QUrl> create(const QUrl &target);
    // The page's HTML: an immediate refresh to `target` (no script), with a link to it.
    static QByteArray html(const QUrl &target);
};

} // namespace platform
