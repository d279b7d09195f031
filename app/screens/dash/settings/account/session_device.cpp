/*
 * Turns a user agent into a label and an icon by plain word search in its lower-cased text. The
 * platform is looked up first; the application's own word then decides whether the platform
 * follows the title or precedes the browser text.
 */
#include "screens/dash/settings/account/session_device.h"

#include "config.h"
#include "platform/localization.h"

namespace {

struct Platform {
    QString name;
    icons::Icon icon = icons::Icon::deviceOther;
};

// The first platform word the lower-cased user agent names.
Platform platformOf(const QString &ua) {
    using icons::Icon;
    auto has = [&ua](const char *word) { return ua.contains(QLatin1String(word)); };
    // The order matters: Android user agents also name Linux, and iPhone ones contain "like Mac OS
    // X", so the narrower words are tested first.
    if (has("android")) return {QStringLiteral("Android"), Icon::phoneAndroid};
    if (has("iphone") || has("ipad") || has(" ios ")) return {QStringLiteral("iOS"), Icon::phoneIos};
    if (has("windows")) return {QStringLiteral("Windows"), Icon::desktopWindows};
    if (has("macos") || has("macintosh") || has("mac os")) return {QStringLiteral("macOS"), Icon::laptopMac};
    if (has("linux")) return {QStringLiteral("Linux"), Icon::computer};
    return {};
}

} // namespace

SessionDevice describeUserAgent(const QString &userAgent) {
    const QString ua = userAgent.toLower();
    if (ua.isEmpty()) return {icons::Icon::deviceOther, translate(QStringLiteral("sessions.unknown_device"))};
    const Platform platform = platformOf(ua);
    const QString ownWord = configOr(QStringLiteral("ua"), QString()).toLower();
    // The slash ends the word, so a configured "abc" matches "abc/1.0" but not "abcd/1.0".
    if (!ownWord.isEmpty() && ua.startsWith(ownWord + QLatin1Char('/'))) {
        QString label = configOr(QStringLiteral("title"), QString());
        if (!platform.name.isEmpty()) label += QStringLiteral(" · ") + platform.name;
        return {platform.icon, label};
    }
    QString label = translate(QStringLiteral("sessions.browser"));
    if (!platform.name.isEmpty()) label = platform.name + QStringLiteral(" · ") + label;
    // Without "mozilla" the icon is the general one even when the platform is known; the label
    // still names the platform.
    return {ua.contains(QLatin1String("mozilla")) ? platform.icon : icons::Icon::deviceOther, label};
}
