#pragma once
// Work that must not hold up the event loop: a function run on the global thread pool,
// its result or its failure handed back on the thread that awaits it.

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Runs `fn` on a pool thread; the awaiting coroutine gets its result, or its exception
// rethrown. `fn` must touch nothing the awaiting thread uses meanwhile (copy what it
// reads into the function). Callers build `fn` before the co_await: g++ 12 mishandles
// temporaries inside a co_await expression.
template<typename Fn>
QCoro::Task<std::invoke_result_t<Fn &>> onWorker(Fn fn) {
    using Result = std::invoke_result_t<Fn &>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    auto guarded = [fn = std::move(fn)]() mutable -> Outcome {
        Outcome out;
        try {
            out.value.emplace(fn());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(guarded));
    Outcome outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace platform
