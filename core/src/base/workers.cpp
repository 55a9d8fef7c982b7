/*
 * Runs numbered tasks on the calling thread and a few helpers, which all draw indices from one
 * shared atomic counter until none are left. The helpers are joined before the call returns, so
 * what they capture by reference stays alive.
 */
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace ostrel::workers {
namespace {

std::atomic<unsigned> g_limit{0};

unsigned default_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
    return std::clamp(n, 1u, kDefaultMaxThreads);
}

}  // namespace

void set_limit(unsigned threads) { g_limit.store(threads, std::memory_order_relaxed); }

unsigned limit() {
    const unsigned n = g_limit.load(std::memory_order_relaxed);
    return n == 0 ? default_threads() : n;
}

void run(std::size_t tasks, const std::function<void(std::size_t)>& body) {
    // Five tasks under a limit of 8 give 5 threads: four helpers and the caller.
    const std::size_t threads = std::min<std::size_t>(limit(), tasks);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < tasks; i = next.fetch_add(1)) body(i);
    };
    std::vector<std::thread> helpers;
    if (threads > 1) {
        try {
            helpers.reserve(threads - 1);
            for (std::size_t k = 1; k < threads; ++k) helpers.emplace_back(work);
        } catch (const std::exception&) {
            // Out of threads or memory: those started, and the caller, share
            // what is left.
        }
    }
    work();
    for (auto& t : helpers) t.join();
}

}  // namespace ostrel::workers
