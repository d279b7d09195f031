/*
 * Feeds the core's traffic stream into one observable value, holding the current stream in a
 * function-local static. Starting replaces any earlier stream; stopping, or the stream's own end,
 * returns the value to zero.
 */
#include "services/traffic_monitor.h"

#include "services/app_logger.h"
#include "services/singbox/singbox_clash_api.h"

namespace {
std::shared_ptr<TrafficStream> &subscription() {
    static std::shared_ptr<TrafficStream> s;
    return s;
}
} // namespace

void TrafficValue::store(const TrafficSnapshot &snapshot) {
    m_value = snapshot;
    m_isZero = false;
    emit changed(m_value);
}

void TrafficValue::storeZero() {
    if (m_isZero) return;
    m_value = TrafficSnapshot{};
    m_isZero = true;
    emit changed(m_value);
}

TrafficValue &TrafficMonitor::traffic() {
    static TrafficValue *value = new TrafficValue;
    return *value;
}

void TrafficMonitor::start() {
    stop();
    auto stream = SingboxClashApi::subscribeTraffic();
    // The stream stores this callback itself, so capturing a shared pointer would form a cycle and
    // keep it alive.
    std::weak_ptr<TrafficStream> weak = stream;
    stream->onPair = [](qint64 down, qint64 up) { traffic().store(TrafficSnapshot{up, down}); };
    stream->onDone = [weak] {
        traffic().storeZero();
        auto current = subscription();
        // A replaced stream that ends late must not clear its successor's slot.
        if (current && current == weak.lock()) subscription().reset();
    };
    subscription() = stream;
}

void TrafficMonitor::stop() {
    if (auto s = subscription()) {
        subscription().reset();
        s->cancel();
    }
    SingboxClashApi::closeTraffic();
    traffic().storeZero();
}

bool TrafficMonitor::isSubscribed() { return subscription() != nullptr; }

void TrafficMonitor::resetForTesting() {
    stop();
    traffic().storeZero();
}
