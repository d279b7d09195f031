#pragma once
// Where the application keeps its files and finds its assets.

#include <QString>

namespace platform {

class AppPaths {
public:
    // The package name, "com.ruvane.qelm".
    static QString bundleId();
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
};

} // namespace platform
