#pragma once
// The channel on which App asks the host to run the core, manage the tray and the login
// item, and hears that the core ended ("ruvane/singbox").

#include "platform/method_channel.h"

inline platform::MethodChannel hostChannel() {
    return platform::MethodChannel(QStringLiteral("ruvane/singbox"), platform::ChannelEnd::App);
}
