#include "secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace ostrel {

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_SECRET_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_SECRET_PLAIN_HEAP 1
#endif
#endif

#ifdef OSTREL_SECRET_PLAIN_HEAP

// Under AddressSanitizer secrets stay on its heap, so that it still sees
// every overrun and use after release of a secret buffer.
void* secret_alloc(std::size_t n) { return ::operator new(n == 0 ? 1 : n); }
void secret_free(void* p, std::size_t n) noexcept {
    wipe(p, n);
    ::operator delete(p);
}
bool secret_memory_locked(const void*) { return false; }

#else

namespace {

// Small blocks come from 64 KiB spans, by size class (16 bytes to 4 KiB,
// powers of two); larger ones get pages of their own. Every span and large
// block is locked into memory (never written to swap) and left out of core
// dumps. Spans are kept for the life of the process; their blocks are
// reused.
constexpr std::size_t kSpanBytes = 64 * 1024;
constexpr std::size_t kSmallest = 16;
constexpr std::size_t kClasses = 9;  // 16 .. 4096
constexpr std::size_t kLargest = kSmallest << (kClasses - 1);

struct Region {
    std::size_t size;
    bool locked;
};

struct Pool {
    std::mutex mutex;
    std::array<void*, kClasses> free_lists{};
    char* bump = nullptr;  // the rest of the newest span
    std::size_t bump_left = 0;
    std::map<std::uintptr_t, Region> regions;  // spans and large blocks by start
    // Released large blocks, wiped, kept locked for the next block of the
    // same size: key objects come and go in pairs at every unlock and sign,
    // and mapping, locking and unmapping each one costs more than the key
    // arithmetic itself.
    std::multimap<std::size_t, void*> spare_large;
};

constexpr std::size_t kSpareLarge = 16;

// Never destroyed: secrets may be released by other static destructors at
// exit.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

std::size_t page_size() {
    static const std::size_t n = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return n;
}

std::size_t class_of(std::size_t n) {
    std::size_t c = 0;
    while ((kSmallest << c) < n) ++c;
    return c;
}

// Fresh locked pages; nullptr when the system has none to give.
void* map_locked(std::size_t bytes, bool& locked) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Best effort: over the locked-memory limit the block is still used,
    // kept out of core files at least.
    locked = ::mlock(p, bytes) == 0;
    ::madvise(p, bytes, MADV_DONTDUMP);
    return p;
}

}  // namespace

void* secret_alloc(std::size_t n) {
    if (n == 0) n = 1;
    Pool& P = pool();
    if (n > kLargest) {
        const std::size_t bytes = (n + page_size() - 1) / page_size() * page_size();
        {
            std::lock_guard<std::mutex> guard(P.mutex);
            auto spare = P.spare_large.find(bytes);
            if (spare != P.spare_large.end()) {
                void* p = spare->second;
                P.spare_large.erase(spare);
                return p;
            }
        }
        bool locked = false;
        void* p = map_locked(bytes, locked);
        if (p == nullptr) throw std::bad_alloc();
        std::lock_guard<std::mutex> guard(P.mutex);
        P.regions[reinterpret_cast<std::uintptr_t>(p)] = Region{bytes, locked};
        return p;
    }
    const std::size_t c = class_of(n);
    const std::size_t size = kSmallest << c;
    std::lock_guard<std::mutex> guard(P.mutex);
    if (void* p = P.free_lists[c]) {
        void* next;
        std::memcpy(&next, p, sizeof next);
        P.free_lists[c] = next;
        wipe(p, sizeof next);
        return p;
    }
    if (P.bump_left < size) {
        bool locked = false;
        void* span = map_locked(kSpanBytes, locked);
        if (span == nullptr) throw std::bad_alloc();
        P.regions[reinterpret_cast<std::uintptr_t>(span)] = Region{kSpanBytes, locked};
        // What is left of the old span goes to the free lists.
        while (P.bump_left >= kSmallest) {
            std::size_t k = kClasses - 1;
            while ((kSmallest << k) > P.bump_left) --k;
            std::memcpy(P.bump, &P.free_lists[k], sizeof(void*));
            P.free_lists[k] = P.bump;
            P.bump += kSmallest << k;
            P.bump_left -= kSmallest << k;
        }
        P.bump = static_cast<char*>(span);
        P.bump_left = kSpanBytes;
    }
    void* p = P.bump;
    P.bump += size;
    P.bump_left -= size;
    return p;
}

void secret_free(void* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    if (n == 0) n = 1;
    Pool& P = pool();
    if (n > kLargest) {
        std::size_t bytes = 0;
        {
            std::lock_guard<std::mutex> guard(P.mutex);
            auto it = P.regions.find(reinterpret_cast<std::uintptr_t>(p));
            if (it == P.regions.end()) std::abort();  // not ours: a fault to stop at
            bytes = it->second.size;
        }
        wipe(p, bytes);
        {
            std::lock_guard<std::mutex> guard(P.mutex);
            if (P.spare_large.size() < kSpareLarge) {
                P.spare_large.emplace(bytes, p);
                return;
            }
            P.regions.erase(reinterpret_cast<std::uintptr_t>(p));
        }
        ::munlock(p, bytes);
        ::munmap(p, bytes);
        return;
    }
    const std::size_t c = class_of(n);
    wipe(p, kSmallest << c);
    std::lock_guard<std::mutex> guard(P.mutex);
    std::memcpy(p, &P.free_lists[c], sizeof(void*));
    P.free_lists[c] = p;
}

bool secret_memory_locked(const void* p) {
    Pool& P = pool();
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::lock_guard<std::mutex> guard(P.mutex);
    auto it = P.regions.upper_bound(at);
    if (it == P.regions.begin()) return false;
    --it;
    return at < it->first + it->second.size && it->second.locked;
}

#endif

void* LockedAllocation::operator new(std::size_t n) { return secret_alloc(n); }
void LockedAllocation::operator delete(void* p, std::size_t n) noexcept { secret_free(p, n); }

}  // namespace ostrel
