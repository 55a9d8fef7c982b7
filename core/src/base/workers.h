// Spreading the independent parts of a tree build (one-time keys, SLH-DSA
// hypertree layers and FORS trees) over several cores. The parts write
// disjoint outputs, so the result is the same bytes whatever the number of
// threads.
#pragma once

#include <cstddef>
#include <functional>

namespace ostrel::workers {

// The default: one thread per processor, at most this many.
inline constexpr unsigned kDefaultMaxThreads = 8;

// How many threads (the caller's included) one build may use; 1 keeps all
// work on the calling thread, 0 restores the default. Benchmarks and tests
// set it to compare the two ways; the program leaves it alone.
void set_limit(unsigned threads);
unsigned limit();

// Runs body(i) for every i below `tasks`, on up to limit() threads, and
// returns when all are done. `body` must not throw. When a thread cannot be
// started, the threads already running (or the caller alone) do the rest.
void run(std::size_t tasks, const std::function<void(std::size_t)>& body);

}  // namespace ostrel::workers
