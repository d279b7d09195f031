#pragma once
// The core's live traffic rates as one process-wide observable value.

#include <QObject>

#include <memory>

// Upload and download rates in bytes per second as the core reports them.
struct TrafficSnapshot {
    qint64 up = 0;
    qint64 down = 0;
    bool operator==(const TrafficSnapshot &) const = default;
};

class TrafficStream;

// The observable value: `changed` fires on every stored message, even when the numbers
// repeat; storing the zero snapshot while it is already held notifies nobody.
class TrafficValue : public QObject {
    Q_OBJECT
public:
    const TrafficSnapshot &value() const { return m_value; }
    bool isZero() const { return m_isZero; }
    void store(const TrafficSnapshot &snapshot);
    void storeZero();

signals:
    void changed(const TrafficSnapshot &snapshot);

private:
    TrafficSnapshot m_value;
    bool m_isZero = true;
};

class TrafficMonitor {
public:
    static TrafficValue &traffic();
    // Stops any earlier subscription and subscribes to the core's traffic stream.
    static void start();
    // Cancels the subscription, closes the traffic socket, stores the zero snapshot.
    static void stop();
    static bool isSubscribed();

    static void resetForTesting();
};
