// Containers for secret bytes and texts: whatever they held (spare capacity
// included) is overwritten with zeros before the memory goes back, and the
// memory they use is locked (never swapped) and left out of core dumps.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// Overwrites with a store the compiler may not remove.
inline void wipe(void* p, std::size_t n) {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

// Memory for secrets: locked into memory, so that it is never written to
// swap, and left out of core dumps; overwritten with zeros when released.
// `n` on release is the size asked for. (Under AddressSanitizer: its heap,
// wiped on release.)
void* secret_alloc(std::size_t n);
void secret_free(void* p, std::size_t n) noexcept;
// True when `p` lies in memory of secret_alloc that the system locked.
bool secret_memory_locked(const void* p);

// A base for objects that hold secrets and live on the heap (the open
// session, expanded private keys): `new` places them in secret memory.
struct LockedAllocation {
    static void* operator new(std::size_t n);
    static void operator delete(void* p, std::size_t n) noexcept;
    // Placement into storage of the caller's own stays as it is.
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= 16, "secret memory is aligned to 16 bytes");
        return static_cast<T*>(secret_alloc(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { secret_free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// Byte string whose whole allocation is wiped when released or regrown.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;
// Text with the same property. Short texts live inside the object (small
// string buffer), so the destructor also wipes the object itself.
class SecretString : public std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
    using Base::Base;
    SecretString(const Base& b) : Base(b) {}
    SecretString(Base&& b) : Base(std::move(b)) {}
    ~SecretString() {
        wipe(Base::data(), Base::capacity());
    }
};

// Fixed-size secret array, wiped on destruction.
template <std::size_t N>
struct SecretArray {
    std::array<std::uint8_t, N> bytes{};
    SecretArray() = default;
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { wipe(bytes.data(), N); }
    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    static constexpr std::size_t size() { return N; }
    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes[i]; }
};

// Wipes a plain std::string or std::vector including spare capacity, then
// empties it.
inline void wipe_string(std::string& s) {
    s.resize(s.capacity());
    wipe(s.data(), s.size());
    s.clear();
}
template <class T, class A>
inline void wipe_vector(std::vector<T, A>& v) {
    wipe(v.data(), v.capacity() * sizeof(T));
    v.clear();
}

}  // namespace ostrel
