#pragma once
// Client of the core's control API at the running core's control address (EngineState).
// Every call and the traffic stream send the start's secret; an answer outside 2xx is a
// failure.

#include "platform/clock.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;

// The live traffic stream: pairs (down, up) until the socket closes or fails, then
// onDone once. cancel() ends it without calling onDone.
class TrafficStream : public QObject {
    Q_OBJECT
public:
    std::function<void(qint64 down, qint64 up)> onPair;
    std::function<void()> onDone;
    void cancel();
    bool isFinished() const { return m_finished; }

private:
    friend class SingboxClashApi;
    void finish();
    QWebSocket *m_socket = nullptr;
    std::unique_ptr<platform::Timer> m_connectLimit;
    bool m_finished = false;
    bool m_cancelled = false;
};

class SingboxClashApi {
public:
    // The one client of every control call: no proxy, a few connections to the core
    // however many calls run. Each call's time limit counts from when it is sent.
    static QNetworkAccessManager &client();

    static QCoro::Task<void> switchNode(QString tag);
    static QCoro::Task<std::optional<int>> measureNodeLatencyViaClashApi(QString tag, std::chrono::milliseconds timeout);
    static QCoro::Task<std::optional<int>> fetchNodeCachedLatency(QString tag);
    static QCoro::Task<std::optional<nlohmann::json>> fetchGroupInfo(QString name);
    static QCoro::Task<std::optional<QString>> fetchGroupNow(QString name);
    static QCoro::Task<void> setClashMode(QString mode);
    static QCoro::Task<std::optional<nlohmann::json>> fetchClashConfig();

    static std::shared_ptr<TrafficStream> subscribeTraffic();
    static void closeTraffic();

    // A path segment percent-encoded as one URI component.
    static QString encodeComponent(const QString &text);
    static QString baseUrl();

    static QCoro::Task<QString> _httpGet(QString uri, std::chrono::milliseconds timeout);
    static QCoro::Task<void> _httpPut(QString uri, nlohmann::json body);
    static QCoro::Task<void> _httpPatch(QString uri, nlohmann::json body);
};
