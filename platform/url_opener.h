#pragma once
// Opens an address in the user's browser. Only http and https addresses are opened.
// Whoever opens one is given the opener (the desktop's browser unless given), so a test
// gives its own that records the addresses or takes none.

#include <QUrl>

namespace platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // true when the address was handed to the browser and taken; false at once for an
    // address that is not openable.
    bool open(const QUrl &url);
    // The same for an address that carries a secret: the browser is handed a private
    // local page that forwards to it (ForwardingPage), so the address is on no command
    // line. False also when the page cannot be written.
    bool openPrivately(const QUrl &url);
    // An http or https address with a host.
    static bool isOpenable(const QUrl &url);

    // The desktop's browser.
    static UrlOpener &desktop();

protected:
    // Hands an openable address over; true when it was taken.
    virtual bool hand(const QUrl &url) = 0;
};

} // namespace platform
