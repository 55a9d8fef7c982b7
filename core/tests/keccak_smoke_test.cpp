/*
 * Compares the digests of the empty input from keccak256 and sha3_256 with fixed hex values; the
 * two share a permutation but pad differently, so their results differ.
 */
#include <gtest/gtest.h>

#include <string>

#include "keccak.h"

namespace {
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
    return s;
}
}  // namespace

TEST(KeccakSmoke, EmptyInputs) {
    auto k = ostrel::keccak256({});
    EXPECT_EQ(hex(k.data(), 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    auto s = ostrel::sha3_256({});
    EXPECT_EQ(hex(s.data(), 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}
