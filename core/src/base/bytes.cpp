/*
 * Implements the hex conversions and the secret comparison, the latter through libsodium.
 */
#include "bytes.h"

#include <sodium.h>

namespace ostrel {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_lower_into(bytes, out);
    return out;
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
    std::string out = hex_lower(bytes);
    // Digits stay as they are; only a to f are shifted.
    for (char& c : out)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may hold a null pointer, so it is answered before sodium_memcmp is called.
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ostrel
