/*
 * Resets the client's overrides to a fixed set for panel tests, and borrows a port from the system
 * for a moment.
 */
#include "support/panel_support.h"

#include "services/request.h"

#include <QHostAddress>
#include <QTcpServer>

void useDirectPanelConfig() {
    // Comes first, or it would wipe the overrides set below.
    api_config::clearOverridesForTesting();
    for (const char *key : {"dns_api_list", "oss_api_list", "fallback_api", "doh_resolvers", "api_secret"})
        api_config::setOverrideForTesting(QString::fromLatin1(key), QString());
    api_config::setOverrideForTesting(QStringLiteral("api_encrypt"), QStringLiteral("false"));
    api_config::setOverrideForTesting(QStringLiteral("api_prefix"), QStringLiteral("api/v1/"));
}

int closedLoopbackPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() gives 0.
    const int port = s.serverPort();
    s.close();
    return port;
}
