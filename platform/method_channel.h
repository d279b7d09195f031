#pragma once
// In-process method channels between App and the host.
//
// A channel has two ends, App's and the host's, joined by its name. Each end can set
// a handler for calls from the other end and invoke methods on it. Every call gets
// exactly one answer (a value, an error with code, message and details, or
// "not implemented"), delivered on the main thread after the calling code has
// returned, as a message from another process would be.

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace platform {

using json = nlohmann::json;

// An error answer, raised on the calling side.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message = {}, json details = nullptr);
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const json &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    json m_details;
};

// The other end has no handler for the method (or none at all).
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString &channel, const QString &method);
};

struct MethodCall {
    QString method;
    json arguments;
};

// The answer handle given to a handler. Only the first answer counts; a handle
// dropped without an answer answers "not implemented".
class MethodResult {
public:
    void success(json value = nullptr) const;
    void error(const QString &code, const QString &message = {}, json details = nullptr) const;
    void notImplemented() const;
    bool answered() const;

    struct State;
    explicit MethodResult(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

using MethodCallHandler = std::function<void(const MethodCall &, const MethodResult &)>;

enum class ChannelEnd { App, Host };

class MethodChannel {
public:
    MethodChannel(QString name, ChannelEnd end);

    const QString &name() const { return m_name; }

    // Handles calls arriving from the other end; an empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler);

    // Calls a method on the other end. Completes with the value; throws
    // PlatformException for an error answer and MissingPluginException when not
    // implemented.
    QCoro::Task<json> invokeMethod(const QString &method, json arguments = nullptr) const;

    // Forgets every handler of every channel (tests).
    static void resetAllForTesting();

private:
    QString m_name;
    ChannelEnd m_end;
};

} // namespace platform
