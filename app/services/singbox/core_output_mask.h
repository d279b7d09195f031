#pragma once
// What the core writes about a configuration can quote the configuration's secrets (a
// password in a decode error, a uuid in a failing outbound). The core's output passes
// through here before it reaches the log or an error text.

#include <QString>
#include <QStringList>

class CoreOutputMask {
public:
    // The secrets of a configuration document: every non-empty text value of a member
    // named "password", "uuid" or "secret", at any depth, longest first. None when the
    // text is not a JSON document.
    static QStringList secretsOf(const QString &documentText);
    // `text` with every occurrence of each secret replaced by "***".
    static QString mask(QString text, const QStringList &secrets);
    // The same with the secrets of `documentText`.
    static QString maskFor(const QString &text, const QString &documentText);
};
