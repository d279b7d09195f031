#pragma once
// Long lists read or written in contiguous chunks side by side: the chunks' results are
// joined in their order, so the outcome is the one a single pass gives. Short lists stay
// one chunk on the calling thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

namespace parallel_chunks {

// The chunks a list of `items` is cut into: one below `threshold` items, else as many as
// the machine runs threads at once, each of at least `minimum` items.
int chunkCount(std::size_t items, std::size_t threshold, std::size_t minimum);

// The [begin, end) of chunk `index` of `count` over `items` items, sizes within one.
std::pair<std::size_t, std::size_t> chunkRange(std::size_t items, int count, int index);

// Runs fn(0) … fn(count - 1): the last on the calling thread, the rest on the global
// thread pool, and returns once every one has finished. The failure of the lowest index
// that failed is rethrown. fn must touch nothing but what its index owns, besides what is
// made to be shared between threads (an atomic count).
void run(int count, const std::function<void(int index)> &fn);

// Tests: the most chunks a list is cut into whatever the machine has (nullopt: the
// machine's thread count); 1 reads and writes every list in one pass.
void setMostChunksForTesting(std::optional<int> most);

} // namespace parallel_chunks
