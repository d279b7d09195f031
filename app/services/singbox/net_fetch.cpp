/*
 * Runs one request as a coroutine: it starts the reply, connects handlers and timers, then waits
 * on a single deferred that the first outcome settles. Handlers, timers and the waiting call share
 * one state object, whose over flag makes later outcomes count for nothing. The time limits follow
 * one another: sending if limited, then the head, then the body. After the wait the timers stop,
 * the reply is detached and scheduled for deletion, and the outcome is returned or thrown.
 */
#include "services/singbox/net_fetch.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

struct FetchState {
    platform::Deferred<void> done;
    QString error;
    NetFetchError::Reason reason = NetFetchError::Reason::transport;
    int networkError = 0;
    bool headArrived = false;
    QByteArray data;
    bool over = false;
};

} // namespace

QCoro::Task<NetFetchResult> netFetch(QNetworkAccessManager *nam, QString method, QNetworkRequest request,
                                     QByteArray payload, NetFetchLimits limits, bool readBody) {
    auto state = std::make_shared<FetchState>();
    QNetworkReply *reply = payload.isEmpty() && (method == QLatin1String("GET"))
                               ? nam->get(request)
                               : nam->sendCustomRequest(request, method.toLatin1(), payload);
    // Turns null if the reply is deleted elsewhere, so the handlers test it before use.
    QPointer<QNetworkReply> guard(reply);

    auto fail = [state, guard](const QString &why, NetFetchError::Reason reason) {
        if (state->over) return;
        // Set before the abort, because abort emits finished and that handler must find the
        // exchange over.
        state->over = true;
        state->error = why;
        state->reason = reason;
        // Only a transport failure carries the reply's own error; for the time limits and the cap
        // it stays 0.
        if (guard && reason == NetFetchError::Reason::transport) state->networkError = int(guard->error());
        if (guard) guard->abort();
        state->done.resolve();
    };

    // The limits, held by this call and the reply's handlers.
    constexpr auto limit = platform::Timer::Kind::limit;
    auto headTimer = std::make_shared<platform::Timer>([fail, limits] {
        fail(QStringLiteral("TimeoutException: no answer within %1 ms").arg(limits.response.count()),
             NetFetchError::Reason::headTimeout);
    }, limit);
    auto bodyTimer = std::make_shared<platform::Timer>([fail, limits] {
        fail(QStringLiteral("TimeoutException: body not complete within %1 ms").arg(limits.body.count()),
             NetFetchError::Reason::bodyTimeout);
    }, limit);
    // No callback yet: it gets one only when sendWithin is set, but the head handler may stop it
    // either way.
    auto sendTimer = std::make_shared<platform::Timer>(std::function<void()>(), limit);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, headTimer, bodyTimer, sendTimer, limits,
                                                                      guard, readBody] {
        // metaDataChanged can come more than once, and before a status is known; only the first
        // with a status counts as the head.
        if (state->headArrived || state->over) return;
        if (!guard || !guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
        state->headArrived = true;
        sendTimer->stop();
        headTimer->stop();
        if (!readBody) {
            state->over = true;
            state->done.resolve();
            return;
        }
        bodyTimer->start(limits.body);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state, guard, limits, fail] {
        if (!guard || state->over) return;
        state->data += guard->readAll();
        // With a cap of 10, 10 bytes pass and 11 end the exchange.
        if (limits.maxBytes >= 0 && state->data.size() > limits.maxBytes)
            fail(QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes), NetFetchError::Reason::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, guard, limits, fail] {
        if (state->over) return;
        if (guard) {
            state->data += guard->readAll();
            if (limits.maxBytes >= 0 && state->data.size() > limits.maxBytes) {
                fail(QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes), NetFetchError::Reason::tooLarge);
                return;
            }
            // An HTTP error status still carries an answer; any other failure fails, also
            // one that cut a successful answer short (a broken or over-compressed body).
            const QVariant status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // A 404 with its error is returned as an answer; a 200 whose body broke off, or no
            // status at all, is a transport failure.
            const bool answered = status.isValid() && (status.toInt() < 200 || status.toInt() > 299);
            if (guard->error() != QNetworkReply::NoError && !answered) {
                fail(guard->errorString(), NetFetchError::Reason::transport);
                return;
            }
        }
        state->over = true;
        state->done.resolve();
    });
    if (limits.sendWithin) {
        sendTimer->setCallback([fail, limits] {
            fail(QStringLiteral("TimeoutException: not sent within %1 ms").arg(limits.sendWithin->count()),
                 NetFetchError::Reason::sendTimeout);
        });
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, sendTimer, headTimer, limits] {
            // The signal may repeat, and the head may already be there; the inactive send timer
            // then keeps the head limit from being started again.
            if (!sendTimer->isActive() || state->over) return;
            sendTimer->stop();
            headTimer->start(limits.response);
        });
        sendTimer->start(*limits.sendWithin);
    } else {
        headTimer->start(limits.response);
    }

    co_await state->done;
    headTimer->stop();
    bodyTimer->stop();
    sendTimer->stop();
    NetFetchResult result;
    if (guard) {
        result.status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Detached first, so the abort's finished signal reaches no handler. The reply can still
        // be running here when just the head was wanted.
        guard->disconnect();
        if (guard->isRunning()) guard->abort();
        guard->deleteLater();
    }
    // Comes after the reply's clean-up, so that a failure does not leave it behind.
    if (!state->error.isEmpty()) throw NetFetchError(state->error, state->reason, state->networkError);
    result.body = state->data;
    co_return result;
}
