#pragma once
// Errors of the proxy engine that reach the screens.

#include "platform/localization.h"

#include <QString>

#include <cstddef>
#include <stdexcept>
#include <string>

// A failure whose message is already a translated text. Its text form begins with
// "Exception: ", which the screens remove before showing it.
class SingboxError : public std::runtime_error {
public:
    explicit SingboxError(const QString &message)
        : std::runtime_error(("Exception: " + message).toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The text of an engine failure as the screens show it: without the "Exception: " of
// its text form.
inline QString withoutExceptionPrefix(QString text) {
    const QString prefix = QStringLiteral("Exception: ");
    const int at = text.indexOf(prefix);
    if (at >= 0) text.remove(at, prefix.size());
    return text;
}

// No core executable, neither in the support folder nor among the assets. Its message
// is the engine's text; `expectedPath` is where a core put by hand is taken from.
class SingboxCoreMissingError : public SingboxError {
public:
    SingboxCoreMissingError(const QString &message, QString expectedPath)
        : SingboxError(message), m_expectedPath(std::move(expectedPath)) {}
    const QString &expectedPath() const { return m_expectedPath; }

private:
    QString m_expectedPath;
};

// A generated configuration that the core's own check rejects. `localConfigAtFault`:
// the same configuration passes without the user's routing rules and chained proxies.
class SingboxConfigException : public std::runtime_error {
public:
    SingboxConfigException(const QString &message, bool localConfigAtFault)
        : std::runtime_error(("SingboxConfigException: " + message).toStdString()), m_message(message),
          m_localConfigAtFault(localConfigAtFault) {}
    const QString &message() const { return m_message; }
    bool localConfigAtFault() const { return m_localConfigAtFault; }

private:
    QString m_message;
    bool m_localConfigAtFault;
};

// A node list longer than kMaxNodes: a subscription, the panel's server list or the list
// a configuration is built from. The cap lies far above any real panel and keeps a
// hostile or broken one from exhausting the machine; a list is read no further than just
// past it. The text form is for the log; userText() is the refusal the user reads.
class TooManyNodesError : public std::runtime_error {
public:
    static constexpr std::size_t kMaxNodes = 50000;

    TooManyNodesError() : std::runtime_error("节点数超过 " + std::to_string(kMaxNodes) + " 个的上限，已拒绝") {}
    // In the interface's language; on the UI thread.
    static QString userText() {
        return translate(TR_KEY("singbox.too_many_nodes"), {QString::number(kMaxNodes)});
    }
};
