#include "services/singbox/net_fetch.h"

#include "platform/async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

struct FetchState {
    platform::Deferred<void> done;
    QString error;
    bool timedOut = false;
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
    QPointer<QNetworkReply> guard(reply);

    auto fail = [state, guard](const QString &why, bool timeout) {
        if (state->over) return;
        state->over = true;
        state->error = why;
        state->timedOut = timeout;
        if (guard) guard->abort();
        state->done.resolve();
    };

    auto *headTimer = new QTimer(reply);
    headTimer->setSingleShot(true);
    auto *bodyTimer = new QTimer(reply);
    bodyTimer->setSingleShot(true);
    auto *sendTimer = new QTimer(reply);
    sendTimer->setSingleShot(true);
    QObject::connect(headTimer, &QTimer::timeout, reply, [fail, limits] {
        fail(QStringLiteral("TimeoutException: no answer within %1 ms").arg(limits.response.count()), true);
    });
    QObject::connect(bodyTimer, &QTimer::timeout, reply, [fail, limits] {
        fail(QStringLiteral("TimeoutException: body not complete within %1 ms").arg(limits.body.count()), true);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, headTimer, bodyTimer, sendTimer, limits,
                                                                      guard, readBody] {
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
        if (limits.maxBytes >= 0 && state->data.size() > limits.maxBytes)
            fail(QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes), false);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, guard, limits, fail] {
        if (state->over) return;
        if (guard) {
            state->data += guard->readAll();
            if (limits.maxBytes >= 0 && state->data.size() > limits.maxBytes) {
                fail(QStringLiteral("answer larger than %1 bytes").arg(limits.maxBytes), false);
                return;
            }
            // An HTTP error status still carries an answer; only transport failures fail.
            const bool hasStatus = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            if (guard->error() != QNetworkReply::NoError && !hasStatus) {
                fail(guard->errorString(), false);
                return;
            }
        }
        state->over = true;
        state->done.resolve();
    });
    if (limits.sendWithin) {
        QObject::connect(sendTimer, &QTimer::timeout, reply, [fail, limits] {
            fail(QStringLiteral("TimeoutException: not sent within %1 ms").arg(limits.sendWithin->count()), true);
        });
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [state, sendTimer, headTimer, limits] {
            if (!sendTimer->isActive() || state->over) return;
            sendTimer->stop();
            headTimer->start(limits.response);
        });
        sendTimer->start(*limits.sendWithin);
    } else {
        headTimer->start(limits.response);
    }

    co_await state->done;
    NetFetchResult result;
    if (guard) {
        result.status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        guard->disconnect();
        if (guard->isRunning()) guard->abort();
        guard->deleteLater();
    }
    if (!state->error.isEmpty()) throw NetFetchError(state->error, state->timedOut);
    result.body = state->data;
    co_return result;
}
