#pragma once
// What a signed-in session's user agent says about its device: a label and an icon.
// This application's own sessions (the user agent starts with the configured "ua" word
// and "/") read as the application's title and platform; other user agents as a
// browser on their platform; an empty one as an unknown device.

#include "components/icons.h"

#include <QString>

struct SessionDevice {
    icons::Icon icon = icons::Icon::deviceOther;
    QString label;
};

SessionDevice describeUserAgent(const QString &userAgent);
