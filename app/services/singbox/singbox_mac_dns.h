#pragma once
// The DNS override of TUN mode: while TUN mode runs, every enabled network service uses
// one public resolver; the user's own servers are kept in the preference
// "mac_dns_backup" and put back afterwards. macOS: networksetup and dscacheutil. On
// Linux the core's TUN route handles DNS, so nothing is changed there.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class SingboxMacDns {
public:
    static constexpr const char *kEmptyMark = "__empty__";
    // The resolver of the override.
    static QString resolverAddress();

    // Never fail.
    static QCoro::Task<void> apply();
    static QCoro::Task<void> restore();

    static QCoro::Task<QStringList> _listEnabledServices();
    static QCoro::Task<QStringList> _getDns(QString service);
    static QCoro::Task<void> _setDns(QString service, QStringList servers);
    static QCoro::Task<void> _flushCache();
};
