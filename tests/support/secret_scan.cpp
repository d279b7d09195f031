/*
 * Searches the buffered log messages first, then the files below a folder, for the same cleaned
 * list of secrets, and collects one hit for each secret and place.
 */
#include "support/secret_scan.h"

#include "services/app_logger.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

std::vector<SecretHit> findSecrets(const QStringList &secrets, const QString &root, const QStringList &skipped) {
    QStringList watched;
    // A repeated secret would report each place twice, so it is kept once.
    for (const QString &s : secrets)
        if (s.size() >= 4 && !watched.contains(s)) watched << s;
    std::vector<SecretHit> hits;
    for (const LogEntry &entry : LogBuffer::instance().entries())
        for (const QString &secret : watched)
            if (entry.message.contains(secret)) hits.push_back({secret, QStringLiteral("log: ") + entry.message});
    // Hidden files are searched too; symbolic links are left out.
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (skipped.contains(QFileInfo(path).fileName())) continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray content = f.readAll();
        for (const QString &secret : watched)
            if (content.contains(secret.toUtf8())) hits.push_back({secret, path});
    }
    return hits;
}
