/*
 * chunkCount settles how many pieces a list is cut into, chunkRange turns a piece's index into its
 * bounds, and run carries the pieces out and blocks until the last one ends.
 */
#include "services/singbox/parallel_chunks.h"

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <vector>

namespace parallel_chunks {

namespace {

std::optional<int> &mostOverride() {
    static std::optional<int> most;
    return most;
}

} // namespace

int chunkCount(std::size_t items, std::size_t threshold, std::size_t minimum) {
    if (items < threshold || items < 2) return 1;
    const int most = std::max(1, mostOverride().value_or(QThread::idealThreadCount()));
    // Rounding down keeps every chunk at or above the minimum: 1000 items with a minimum of 300
    // give 3 chunks, even where 16 threads are available.
    const std::size_t bySize = items / std::max<std::size_t>(minimum, 1);
    return int(std::clamp<std::size_t>(bySize, 1, std::size_t(most)));
}

std::pair<std::size_t, std::size_t> chunkRange(std::size_t items, int count, int index) {
    // The first items % count chunks take one extra item each: 10 items in 3 chunks have the
    // bounds 0, 4, 7 and 10. The count must be above zero.
    const auto at = [&](int i) { return items / std::size_t(count) * std::size_t(i) + std::min(items % std::size_t(count), std::size_t(i)); };
    return {at(index), at(index + 1)};
}

void run(int count, const std::function<void(int index)> &fn) {
    if (count <= 0) return;
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    const auto guarded = [&](int index) {
        try {
            fn(index);
        } catch (...) {
            // Each index writes its own slot, so no lock is needed. Holding the exception back
            // keeps run from unwinding while pool tasks still refer to its locals.
            errors[std::size_t(index)] = std::current_exception();
        }
    };
    std::vector<QFuture<void>> others;
    others.reserve(std::size_t(count - 1));
    for (int i = 0; i + 1 < count; ++i) others.push_back(QtConcurrent::run(guarded, i));
    guarded(count - 1);
    // A chunk the pool has not started yet runs here (Qt takes it back from the queue), so
    // a busy pool delays the work but never blocks it.
    for (QFuture<void> &f : others) f.waitForFinished();
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
}

void setMostChunksForTesting(std::optional<int> most) { mostOverride() = most; }

} // namespace parallel_chunks
