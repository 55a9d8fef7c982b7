// The 2-of-3 backup: Shamir sharing of degree one over GF(2^8) (the AES
// field, 0x11B), byte by byte over the 32-byte entropy. A share is typed as
// its number, one space and the 24 words of its 32-byte value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "error.h"
#include "secret.h"
#include "seed.h"

namespace ostrel {

struct Share {
    SecretArray<32> value;    // byte i: the line of secret byte i at x = number
    std::uint8_t number = 0;  // 1, 2 or 3
};

// Three shares numbered 1, 2, 3 with fresh random coefficients.
std::array<Share, 3> split_shares(std::span<const std::uint8_t, 32> secret);
// The same with given coefficients (the slope of each byte's line); the
// random split is this with 32 drawn bytes.
std::array<Share, 3> split_shares_with(std::span<const std::uint8_t, 32> secret,
                                       std::span<const std::uint8_t, 32> coefficients);

// The secret back from two shares with different numbers; the order does not
// matter. Error: "use two different shares".
Result<Entropy> combine_shares(const Share& p, const Share& q);

// The typed form: "{number} {24 words}".
SecretString share_text(const Share& share);

// Reads a typed share. Errors, in this order: "a share starts with its
// number 1, 2 or 3", "share words: {reader's text}", "a share has 24 words".
Result<Share> parse_share(std::string_view typed);

namespace gf256 {
// Field arithmetic without tables or data-dependent branches.
std::uint8_t mul(std::uint8_t a, std::uint8_t b);
std::uint8_t inv(std::uint8_t a);  // a^254; 0 maps to 0
}  // namespace gf256

}  // namespace ostrel
