// Bytes as hex text and back, and the one constant-time comparison. Every
// module that writes or reads hex digits of bytes, or compares secrets,
// goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrel {

// The value of one hex digit of either case, or -1.
int hex_digit(char c);

// Writes two lower-case digits a byte into `out` (resized to fit), so that
// a secret result can go straight into a wiped string.
template <class Out>
void hex_lower_into(std::span<const std::uint8_t> bytes, Out& out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out.resize(bytes.size() * 2);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        out[2 * k] = kDigits[bytes[k] >> 4];
        out[2 * k + 1] = kDigits[bytes[k] & 15];
    }
}

// Lower-case and upper-case hex text of `bytes`, no prefix.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_upper(std::span<const std::uint8_t> bytes);

// An even count of hex digits of either case and nothing else, into `out`
// (resized to fit); false otherwise.
template <class Bytes>
bool unhex_into(std::string_view s, Bytes& out) {
    if (s.size() % 2 != 0) return false;
    out.resize(s.size() / 2);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const int hi = hex_digit(s[2 * k]);
        const int lo = hex_digit(s[2 * k + 1]);
        if (hi < 0 || lo < 0) return false;
        out[k] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Equal length and equal bytes, compared in time that depends on the length
// only: for passwords, tokens and tags.
bool equal_constant_time(std::string_view a, std::string_view b);

}  // namespace ostrel
