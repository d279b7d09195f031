#pragma once
// Opens an address in the user's browser. Only http and https addresses are opened.

#include <QUrl>

#include <functional>

namespace platform {

class UrlOpener {
public:
    // true when the address was handed to the system.
    static bool open(const QUrl &url);
    static bool isOpenable(const QUrl &url);
    // Replaces the system call (tests record what would be opened).
    static void setHandlerForTesting(std::function<bool(const QUrl &)> handler);
};

} // namespace platform
