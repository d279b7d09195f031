/*
 * Strips two extended attributes from an executable, one at a time; for a backend other than macOS
 * it ends before starting any process.
 */
#include "platform/os/quarantine.h"

#include "platform/command_runner.h"
#include "platform/durations.h"

#include <QFile>

#ifdef Q_OS_MACOS
#include <sys/xattr.h>
#endif

namespace platform {

QCoro::Task<void> Quarantine::clear(AdminBackend backend, QString path) {
    if (backend != AdminBackend::MacOS) co_return;
#ifdef Q_OS_MACOS
    const QByteArray p = QFile::encodeName(path);
    ::removexattr(p.constData(), "com.apple.quarantine", 0);
    ::removexattr(p.constData(), "com.apple.provenance", 0);
#endif
    CommandOptions options;
    options.timeout = durations::hostToolTimeout();
    // After a successful direct removal xattr -d finds no attribute and exits with an error, so a
    // failure here is normal.
    for (const char *attribute : {"com.apple.quarantine", "com.apple.provenance"}) {
        const QStringList args{QStringLiteral("-d"), QString::fromLatin1(attribute), path};
        co_await CommandRunner::run(QStringLiteral("xattr"), args, options);
    }
}

} // namespace platform
