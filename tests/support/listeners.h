#pragma once
// How many connections a signal has: a page that is gone must have let go of the
// services it listened to.

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>

namespace detail {
struct ListenerPeek : QObject {
    static int count(const QObject *sender, const char *signal) {
        auto receivers = &ListenerPeek::receivers; // QObject's own, reachable from here
        return (sender->*receivers)(signal);
    }
};
} // namespace detail

template<typename Signal>
int listenerCount(const QObject *sender, Signal signal) {
    const QByteArray name = QByteArray("2") + QMetaMethod::fromSignal(signal).methodSignature();
    return detail::ListenerPeek::count(sender, name.constData());
}
