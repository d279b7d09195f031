#pragma once
// One awaited request of a screen's state. Every action of a state follows the same
// steps: start the request, keep its failure instead of letting it escape the
// coroutine, learn whether the state still lives once the answer is in (a closed page
// destroys its state while the request runs), and on failure show an error toast with
// the panel's own message. attemptAction does the first three; toastActionFailure the
// last. The busy flags stay with each state: when they drop differs from one action
// to the next.

#include "platform/localization.h"
#include "services/request.h"
#include "services/toast.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

template <typename T>
struct ActionOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // The answer; empty after a failure.
    std::optional<Value> value;
    std::exception_ptr failure;
    // The state was destroyed while the request ran: nothing of it may be touched.
    bool gone = false;
};

// Starts the request that `start()` returns and awaits it. Whatever `start` or the
// request throws lands in `failure`. `owner` is the state the caller goes on with.
// Like every task, build it as a local and then await it (g++ 12 mishandles temporaries
// built inside a `co_await` expression).
template <typename Owner, typename Start>
auto attemptAction(Owner *owner, Start start) -> QCoro::Task<ActionOutcome<typename decltype(start())::value_type>> {
    using T = typename decltype(start())::value_type;
    QPointer<Owner> alive(owner);
    ActionOutcome<T> outcome;
    try {
        auto request = start();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(request);
            outcome.value.emplace();
        } else {
            T answer = co_await std::move(request);
            outcome.value.emplace(std::move(answer));
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    outcome.gone = alive.isNull();
    co_return outcome;
}

// The error toast of a failed action: the panel's own message, else the text of
// `fallbackKey`.
template <typename Owner>
void toastActionFailure(Owner *owner, const std::exception_ptr &failure, const QString &fallbackKey) {
    emit owner->toastRequested(ToastKind::error, extractErrorMessage(failure, translate(fallbackKey)));
}
