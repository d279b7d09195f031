/*
 * Joins the two ends of a named channel through one process-wide registry of handlers.
 * invokeMethod() posts the call to the event loop, where the opposite end's handler is looked up
 * and given a MethodResult, while the coroutine waits on the Deferred that this handle settles.
 * The answer then becomes a returned value or a thrown exception.
 */
#include "platform/method_channel.h"

#include "platform/async.h"

#include <QHash>

namespace platform {

namespace {
// A string is used as it stands, since dump() would put quotes around it. The replace handler
// keeps invalid UTF-8 from throwing while an exception is being built.
QString detailsText(const json &details) {
    if (details.is_null()) return QStringLiteral("null");
    if (details.is_string()) return QString::fromStdString(details.get<std::string>());
    return QString::fromStdString(details.dump(-1, ' ', false, json::error_handler_t::replace));
}
} // namespace

// The base class is initialised before the members, so its text is built before the arguments are
// moved away.
PlatformException::PlatformException(QString code, QString message, json details)
    : std::runtime_error(
          QStringLiteral("PlatformException(%1, %2, %3)").arg(code, message, detailsText(details)).toStdString()),
      m_code(std::move(code)), m_message(std::move(message)), m_details(std::move(details)) {}

MissingPluginException::MissingPluginException(const QString &channel, const QString &method)
    : std::runtime_error(
          ("No implementation found for method " + method + " on channel " + channel).toStdString()) {}

namespace {

enum class AnswerKind { Value, Error, NotImplemented };

struct Answer {
    AnswerKind kind = AnswerKind::NotImplemented;
    json value;
    QString code;
    QString message;
};

struct Handlers {
    MethodCallHandler app;
    MethodCallHandler host;
};

QHash<QString, Handlers> &registry() {
    static QHash<QString, Handlers> r;
    return r;
}

} // namespace

struct MethodResult::State {
    Deferred<Answer> answer;
    ~State() {
        // Dropped without an answer: the caller still gets one.
        if (!answer.isSettled()) answer.resolve(Answer{});
    }
};

void MethodResult::success(json value) const {
    m_state->answer.resolve(Answer{AnswerKind::Value, std::move(value), {}, {}});
}

void MethodResult::error(const QString &code, const QString &message, json details) const {
    m_state->answer.resolve(Answer{AnswerKind::Error, std::move(details), code, message});
}

void MethodResult::notImplemented() const { m_state->answer.resolve(Answer{}); }

bool MethodResult::answered() const { return m_state->answer.isSettled(); }

MethodChannel::MethodChannel(QString name, ChannelEnd end) : m_name(std::move(name)), m_end(end) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    auto &h = registry()[m_name];
    (m_end == ChannelEnd::App ? h.app : h.host) = std::move(handler);
}

QCoro::Task<json> MethodChannel::invokeMethod(const QString &methodRef, json arguments) const {
    // Copies first: the caller's string and channel may be gone once the answer comes.
    const QString method = methodRef;
    const QString name = m_name;
    const ChannelEnd end = m_end;
    auto state = std::make_shared<MethodResult::State>();
    Deferred<Answer> answer = state->answer;
    // The handler runs from the event loop, as a message would arrive.
    post([name, end, method, arguments = std::move(arguments), state]() mutable {
        // Looked up on delivery, so a handler set after invokeMethod() but before the loop runs
        // still gets the call.
        const auto &h = registry()[name];
        // A copy, because the handler may set or remove handlers while it runs, which could
        // invalidate a reference into the hash.
        MethodCallHandler handler = end == ChannelEnd::App ? h.host : h.app;
        MethodResult result(std::move(state));
        if (!handler) {
            result.notImplemented();
            return;
        }
        try {
            handler(MethodCall{method, std::move(arguments)}, result);
        } catch (const std::exception &e) {
            result.error(QStringLiteral("HANDLER_FAILED"), QString::fromUtf8(e.what()));
        }
    });
    // Gives up this coroutine's share. Otherwise State would live as long as the wait, and its
    // destructor could not answer for a handler that dropped its handle.
    state.reset();
    const Answer a = co_await answer;
    switch (a.kind) {
    case AnswerKind::Value:
        co_return a.value;
    case AnswerKind::Error:
        throw PlatformException(a.code, a.message, a.value);
    case AnswerKind::NotImplemented:
        break;
    }
    throw MissingPluginException(name, method);
}

void MethodChannel::resetAllForTesting() { registry().clear(); }

} // namespace platform
