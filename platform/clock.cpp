#include "platform/clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace platform {

namespace {

TimeDriver *g_driver = nullptr;
// Added to the steady clock once a driver ran ahead of it, so that now() never goes back.
milliseconds g_ahead{0};

milliseconds systemNow() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch()) + g_ahead;
}

// Owns a single-shot timer as a child of its context, so both go with the context.
class SingleShot : public QObject {
public:
    SingleShot(QObject *context, std::function<void()> fn) : QObject(context) {
        // `fn` may delete the context, and this with it: the timer calls a copy.
        m_timer.setCallback([this, fn = std::move(fn)] {
            deleteLater();
            fn();
        });
    }
    Timer &timer() { return m_timer; }

private:
    Timer m_timer;
};

} // namespace

milliseconds now() { return g_driver ? g_driver->now() : systemNow(); }

// ---------------------------------------------------------------- Timer

Timer::Timer(std::function<void()> onTimeout, Kind kind) : m_onTimeout(std::move(onTimeout)), m_kind(kind) {}

Timer::~Timer() { stop(); }

void Timer::start(milliseconds interval) {
    m_interval = interval;
    start();
}

void Timer::start() {
    stop();
    m_active = true;
    const milliseconds in = std::max(milliseconds(0), m_interval);
    // A wait of no time only lets the event loop run first: it does not wait on a driver.
    if (g_driver && in.count() > 0) {
        m_driver = g_driver;
        m_driver->arm(this, m_driver->now() + in);
    } else {
        startOnSystem(in);
    }
}

void Timer::startOnSystem(milliseconds in) {
    if (!m_system) {
        m_system = std::make_unique<QTimer>();
        m_system->setSingleShot(true);
        // Exact: a coarse timer may end a wait up to 5 % early or late.
        m_system->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_system.get(), &QTimer::timeout, [this] { fire(); });
    }
    m_system->start(in);
}

void Timer::stop() {
    if (m_driver) m_driver->disarm(this);
    m_driver = nullptr;
    if (m_system) m_system->stop();
    m_active = false;
}

void Timer::fire() {
    m_driver = nullptr;
    if (m_repeating) start();
    else m_active = false;
    // The callback may delete this timer: it runs from a copy, and last.
    const std::function<void()> callback = m_onTimeout;
    if (callback) callback();
}

void singleShot(milliseconds d, QObject *context, std::function<void()> fn) {
    auto *shot = new SingleShot(context ? context : QCoreApplication::instance(), std::move(fn));
    shot->timer().start(d);
}

// ---------------------------------------------------------------- TimeDriver

TimeDriver::~TimeDriver() { uninstall(); }

void TimeDriver::install() {
    if (m_installed) return;
    if (g_driver) g_driver->uninstall();
    m_now = std::max(m_now, systemNow());
    m_installed = true;
    g_driver = this;
}

void TimeDriver::uninstall() {
    if (!m_installed) return;
    m_installed = false;
    const milliseconds at = now();
    if (g_driver == this) g_driver = nullptr;
    g_ahead += std::max(milliseconds(0), at - systemNow());
    const std::vector<Waiting> left = std::move(m_waiting);
    m_waiting.clear();
    for (const Waiting &w : left) {
        w.timer->m_driver = nullptr;
        w.timer->startOnSystem(std::max(milliseconds(0), w.due - at));
    }
}

std::vector<TimeDriver::Pending> TimeDriver::waiting() const {
    const milliseconds at = now();
    std::vector<Pending> out;
    for (const Waiting &w : m_waiting) out.push_back({w.due - at, w.timer->kind()});
    return out;
}

void TimeDriver::arm(Timer *timer, milliseconds due) {
    disarm(timer);
    const Waiting entry{due, m_order++, timer};
    const auto at = std::upper_bound(m_waiting.begin(), m_waiting.end(), entry, [](const Waiting &a, const Waiting &b) {
        return a.due < b.due || (a.due == b.due && a.order < b.order);
    });
    m_waiting.insert(at, entry);
    timersChanged();
}

void TimeDriver::disarm(Timer *timer) {
    const auto end = std::remove_if(m_waiting.begin(), m_waiting.end(), [timer](const Waiting &w) { return w.timer == timer; });
    if (end == m_waiting.end()) return;
    m_waiting.erase(end, m_waiting.end());
    timersChanged();
}

bool TimeDriver::fireNext(milliseconds limit) {
    if (m_waiting.empty() || m_waiting.front().due > limit) return false;
    const Waiting next = m_waiting.front();
    m_waiting.erase(m_waiting.begin());
    setNow(next.due);
    timersChanged();
    next.timer->fire();
    return true;
}

void TimeDriver::setNow(milliseconds t) { m_now = std::max(m_now, t); }

} // namespace platform
