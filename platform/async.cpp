/*
 * Turns failures into log text and waits for tasks in groups, under a time limit or for a set
 * time. Coroutines here share the one event loop and give way only at a co_await, so the shared
 * counter and error slots need no lock. A group keeps its first failure and throws it after the
 * rest have ended, whereas a guarded task hands its failure to the reporter.
 */
#include "platform/async.h"

#include "platform/log_text.h"

#include <QDebug>

#include <algorithm>

namespace platform {

namespace {
std::function<void(const QString &)> &reporter() {
    static std::function<void(const QString &)> r;
    return r;
}
} // namespace

void setFailureReporter(std::function<void(const QString &)> r) { reporter() = std::move(r); }

// The text may quote the panel or the core: on one line, so that it cannot forge lines
// of a log.
QString describeException(const std::exception &error) { return QString::fromStdString(escapeControls(error.what())); }

QString describeException(std::exception_ptr error, const QStringList &secrets) {
    if (!error) return {};
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // Masking comes before escaping: a secret that holds a control character would no longer match
    // the escaped text.
    for (const QString &secret : secrets)
        if (secret.size() >= 4) text.replace(secret, QStringLiteral("***"));
    return QString::fromStdString(escapeControls(text.toStdString()));
}

void reportFailure(const QString &what, std::exception_ptr error) {
    const QString text = (what.isEmpty() ? QStringLiteral("background task") : what) +
                         QStringLiteral(" failed: ") + describeException(error);
    if (reporter()) reporter()(text);
    else qWarning().noquote() << text;
}

void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

namespace detail {
QCoro::Task<void> guarded(QCoro::Task<void> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportFailure(what, std::current_exception());
    }
}
} // namespace detail

QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks) {
    std::exception_ptr firstError;
    // The tasks already run, so awaiting them in turn adds no time: one of 3 s and one of 1 s are
    // both done after 3 s.
    for (auto &t : tasks) {
        try {
            co_await t;
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

QCoro::Task<void> forEachLimited(int count, int limit, std::function<QCoro::Task<void>(int index)> job) {
    struct Shared {
        int next = 0;
        std::exception_ptr firstError;
    };
    auto shared = std::make_shared<Shared>();
    auto worker = [](std::shared_ptr<Shared> shared, int count, std::function<QCoro::Task<void>(int)> job) -> QCoro::Task<void> {
        while (shared->next < count) {
            // No co_await lies between the check and the increment, so two workers cannot take the
            // same index. With count 5 and limit 2, if both first jobs suspend, they hold 0 and 1,
            // and the worker that is free first takes 2.
            const int index = shared->next++;
            try {
                co_await job(index);
            } catch (...) {
                if (!shared->firstError) shared->firstError = std::current_exception();
            }
        }
    };
    std::vector<QCoro::Task<void>> workers;
    // A limit below 1 counts as 1, and a count of 0 starts no worker.
    for (int w = 0; w < std::min(std::max(limit, 1), count); ++w) workers.push_back(worker(shared, count, job));
    co_await whenAll(std::move(workers));
    if (shared->firstError) std::rethrow_exception(shared->firstError);
}

TimeoutException::TimeoutException(const QString &what) : std::runtime_error(what.toStdString()) {}

QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit,
                              std::function<void()> onTimeout) {
    // The task is passed as a parameter, which lives in the coroutine's frame; a capture would die
    // with the temporary lambda at the end of this statement.
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task));
    auto r = co_await withTimeout(std::move(wrapped), limit, std::move(onTimeout));
    co_return r.has_value();
}

QCoro::Task<void> delay(std::chrono::milliseconds d) {
    Deferred<void> over;
    // The timer stays in this coroutine's frame for the whole wait, as its destructor would stop
    // it and leave the awaited value unsettled.
    Timer timer([over]() mutable { over.resolve(); });
    timer.start(d);
    co_await over;
}

} // namespace platform
