/*
 * Writes a small HTML page that redirects the browser to an address, and hands back the page's
 * file URL. The page is built in memory, written whole to a uniquely named file, and removed by a
 * timer.
 */
#include "platform/forwarding_page.h"

#include "platform/durations.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>

namespace platform {

QByteArray ForwardingPage::html(const QUrl &target) {
    // Fully encoded, the address holds no quote or angle bracket; escaped for the
    // attribute all the same.
    const QByteArray address = QString::fromLatin1(target.toEncoded()).toHtmlEscaped().toUtf8();
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           address + "\">\n<title></title></head>\n<body><a href=\"" + address + "\">" + address +
           "</a></body></html>\n";
}

std::optional<QUrl> ForwardingPage::create(const QUrl &target) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) return std::nullopt;
    // A name of its own each time, made exclusively, owner-only (QTemporaryFile's 0600).
    QTemporaryFile page(folder + QStringLiteral("/qelm-forward-XXXXXX.html"));
    // Otherwise the file would vanish with `page` when this function returns, before the browser
    // opens it.
    page.setAutoRemove(false);
    if (!page.open()) return std::nullopt;
    const QString path = page.fileName();
    const QByteArray bytes = html(target);
    // A short write or a failed flush both count as failure, so the caller gets no address of a
    // partial page.
    const bool written = page.write(bytes) == bytes.size() && page.flush();
    page.close();
    if (!written) {
        QFile::remove(path);
        return std::nullopt;
    }
    QTimer::singleShot(durations::forwardingPageLifetime(), QCoreApplication::instance(),
                       [path] { QFile::remove(path); });
    return QUrl::fromLocalFile(path);
}

} // namespace platform
