#pragma once
// Where the application keeps its files and finds its assets.

#include <QString>

#include <optional>

namespace platform {

class AppPaths {
public:
    // The package name, "com.ruvane.qelm".
    static QString bundleId();
    // The application's version; empty when it cannot be read.
    static QString version();

    // The application-support directory: the user's data location plus the bundle id.
    // Created on first use.
    static QString supportDirectory();
    // The installed asset directory (translations, flags, tray icon, rule sets, core).
    static QString assetsDirectory();
    // The running executable.
    static QString executablePath();

    // Tests and local runs point these elsewhere; an empty path restores the default.
    static void setSupportDirectoryForTesting(const QString &path);
    static void setAssetsDirectoryForTesting(const QString &path);
    // Another version in place of the built one (empty: unreadable); none restores it.
    static void setVersionForTesting(std::optional<QString> version);
};

} // namespace platform
