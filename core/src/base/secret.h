// Containers for secret bytes and texts: whatever they held (spare capacity
// included) is overwritten with zeros before the memory goes back.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// Overwrites with a store the compiler may not remove.
inline void wipe(void* p, std::size_t n) {
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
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
