#pragma once
// Small helpers for asynchronous steps on the one UI event loop.
//
// QCoro tasks start eagerly and keep running when their Task object is dropped, so
// "start X and do not wait" is simply spawn(X()). Everything here resumes waiting
// coroutines from the event loop, never from inside the call that completed them.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "platform/clock.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace platform {

// Where spawn() reports a failure that nobody awaited. The application points it at
// its logger; until then failures go to qWarning.
void setFailureReporter(std::function<void(const QString &)> reporter);
void reportFailure(const QString &what, std::exception_ptr error);
// The one text of a failure for log lines and error texts: the exception's own text (an
// HTTP client failure gives its kind and message, never its request or answer body; a
// channel's PlatformException its code, message and details), else "unknown error".
// Each of `secrets` of four characters or more is masked as "***" should it appear;
// control characters (line breaks included) are written as escapes (platform/log_text.h).
QString describeException(std::exception_ptr error, const QStringList &secrets = {});
QString describeException(const std::exception &error);

// Runs fn on the event loop after the current call has returned.
void post(std::function<void()> fn);

// A one-shot value that any number of coroutines can await. Awaiters are resumed from
// the event loop once the value (or failure) is set; awaiting a settled Deferred
// completes at once. Copies share one state.
template<typename T = void>
class Deferred {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool settled() const { return value.has_value() || error != nullptr; }
    };

public:
    Deferred() : m_state(std::make_shared<State>()) {}

    bool isSettled() const { return m_state->settled(); }

    template<typename U = T>
    void resolve(U &&v) requires(!std::is_void_v<T>) {
        if (m_state->settled()) return;
        m_state->value.emplace(std::forward<U>(v));
        wake();
    }
    void resolve() requires(std::is_void_v<T>) {
        if (m_state->settled()) return;
        m_state->value.emplace(true);
        wake();
    }
    void reject(std::exception_ptr e) {
        if (m_state->settled()) return;
        m_state->error = e;
        wake();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->settled(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() {
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    void wake() {
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto h : waiters) post([h] { h.resume(); });
    }
    std::shared_ptr<State> m_state;
};

namespace detail {
template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, Deferred<T> target) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            target.resolve();
        } else {
            target.resolve(co_await std::move(task));
        }
    } catch (...) {
        target.reject(std::current_exception());
    }
}
QCoro::Task<void> guarded(QCoro::Task<void> task, QString what);
} // namespace detail

// Turns a running task into a Deferred that several callers may await.
template<typename T>
Deferred<T> share(QCoro::Task<T> task) {
    Deferred<T> d;
    detail::settle(std::move(task), d);
    return d;
}

// Starts a task without waiting for it; a failure is reported instead of lost.
template<typename T>
void spawn(QCoro::Task<T> task, const QString &what = QString()) {
    if constexpr (std::is_void_v<T>) {
        detail::guarded(std::move(task), what);
    } else {
        detail::guarded([](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)),
                        what);
    }
}

// Waits for several tasks that already run side by side. The first failure is thrown
// after every task has ended.
template<typename... T>
QCoro::Task<std::tuple<std::conditional_t<std::is_void_v<T>, std::monostate, T>...>>
whenAll(QCoro::Task<T>... tasks) {
    std::exception_ptr firstError;
    auto one = [&firstError]<typename U>(QCoro::Task<U> &t) -> QCoro::Task<std::conditional_t<std::is_void_v<U>, std::monostate, U>> {
        using R = std::conditional_t<std::is_void_v<U>, std::monostate, U>;
        try {
            if constexpr (std::is_void_v<U>) {
                co_await t;
                co_return std::monostate{};
            } else {
                co_return co_await t;
            }
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
            co_return R{};
        }
    };
    std::tuple<std::conditional_t<std::is_void_v<T>, std::monostate, T>...> results{co_await one(tasks)...};
    if (firstError) std::rethrow_exception(firstError);
    co_return results;
}

template<typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
    std::vector<T> results;
    std::exception_ptr firstError;
    results.reserve(tasks.size());
    for (auto &t : tasks) {
        try {
            results.push_back(co_await t);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
            results.push_back(T{});
        }
    }
    if (firstError) std::rethrow_exception(firstError);
    co_return results;
}

QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks);

// Runs job(0) ... job(count - 1) with at most `limit` of them under way at once: a job
// starts only when a slot is free (so a time limit inside it counts from then on).
// A failing job does not stop the others; the first failure is thrown once all ended.
QCoro::Task<void> forEachLimited(int count, int limit, std::function<QCoro::Task<void>(int index)> job);

// Raised by withTimeout when the limit passed first.
class TimeoutException : public std::runtime_error {
public:
    explicit TimeoutException(const QString &what = QStringLiteral("timed out"));
};

// Waits for a task at most `limit` on the application's clock. When the limit passes first, onTimeout runs (to
// abort the underlying reply or process) and the result is no longer awaited:
// std::nullopt (or false for a void task) is returned. A failure of the task within
// the limit is thrown.
template<typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                          std::function<void()> onTimeout = {}) {
    Deferred<std::optional<T>> race;
    [](QCoro::Task<T> t, Deferred<std::optional<T>> r) -> QCoro::Task<void> {
        try {
            r.resolve(std::optional<T>(co_await std::move(t)));
        } catch (...) {
            r.reject(std::current_exception());
        }
    }(std::move(task), race);
    Timer limitTimer([race]() mutable { race.resolve(std::optional<T>()); }, Timer::Kind::limit);
    limitTimer.start(limit);
    auto result = co_await race;
    if (!result && onTimeout) onTimeout();
    co_return result;
}

QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit,
                              std::function<void()> onTimeout = {});

// Like withTimeout, but a passed limit is thrown as TimeoutException.
template<typename T>
QCoro::Task<T> orTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                         std::function<void()> onTimeout = {}) {
    if constexpr (std::is_void_v<T>) {
        if (!co_await withTimeout(std::move(task), limit, std::move(onTimeout))) throw TimeoutException();
    } else {
        auto r = co_await withTimeout(std::move(task), limit, std::move(onTimeout));
        if (!r) throw TimeoutException();
        co_return std::move(*r);
    }
}

// Waits the given time on the application's clock (platform/clock.h), to the millisecond.
QCoro::Task<void> delay(std::chrono::milliseconds d);

// One run at a time: callers that arrive while a run is under way share its result.
template<typename T>
class SingleFlight {
public:
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> fn) {
        if (!m_current) {
            auto d = share(fn());
            m_current = d;
            // Clear once settled, so the next call starts a new run.
            [](SingleFlight *self, Deferred<T> mine) -> QCoro::Task<void> {
                try {
                    co_await mine;
                } catch (...) {
                }
                self->m_current.reset();
            }(this, d);
        }
        auto d = *m_current;
        co_return co_await d;
    }
    bool isRunning() const { return m_current.has_value(); }

private:
    std::optional<Deferred<T>> m_current;
};

// Runs jobs one after another in call order. A failing job does not stop the queue;
// its failure goes to its own caller.
class SerialQueue {
public:
    template<typename T>
    QCoro::Task<T> enqueue(std::function<QCoro::Task<T>()> job) {
        Deferred<void> previous = m_tail;
        Deferred<void> mine;
        m_tail = mine;
        try {
            co_await previous;
        } catch (...) {
        }
        struct Done {
            Deferred<void> d;
            ~Done() { d.resolve(); }
        } done{mine};
        co_return co_await job();
    }

private:
    Deferred<void> m_tail = [] {
        Deferred<void> d;
        d.resolve();
        return d;
    }();
};

// "The view is still shown": a guarded pointer taken before the first co_await and
// checked after each one.
template<typename T>
class StillShown {
public:
    explicit StillShown(T *object) : m_ptr(object) {}
    explicit operator bool() const { return !m_ptr.isNull(); }
    T *operator->() const { return m_ptr.data(); }
    T *get() const { return m_ptr.data(); }

private:
    QPointer<T> m_ptr;
};

} // namespace platform
