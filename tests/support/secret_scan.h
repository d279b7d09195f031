#pragma once
// The check that no secret of a test's fixtures reached the log or a file in clear: the
// log buffer's entries and every file under a folder are searched for each secret.

#include <QString>
#include <QStringList>

#include <vector>

struct SecretHit {
    QString secret;
    QString where;  // "log: <entry>" or the file's path
};

// Where any of `secrets` (those shorter than four characters are ignored) appears in the
// log buffer or in a file under `root`, apart from the files whose names are in `skipped`
// (written by the fakes and the core themselves, not by the client).
std::vector<SecretHit> findSecrets(const QStringList &secrets, const QString &root, const QStringList &skipped);
