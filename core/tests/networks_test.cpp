/*
 * Pins down the table of supported networks and the text that amounts are shown in. The first test
 * walks the table and checks its order, its lookup by id and the shape of its entries. The others
 * go from a raw 128-bit integer to a string, through format_token_amount, which takes the decimals
 * and symbol from the table, and through u128_decimal.
 */
#include "networks.h"

#include <gtest/gtest.h>

#include <set>

namespace ostrel {
namespace {

// All 128 bits set, 2^128 - 1, the largest amount the formatter can be given.
constexpr u128 kMax = ~static_cast<u128>(0);
constexpr const char* kEthUsdc = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48";

TEST(Chains, TableHasSevenNetworksInOrderWithCoinLast) {
    const std::uint64_t ids[] = {4663, 1, 8453, 42161, 10, 56, 137};
    auto table = network_table();
    // Fatal, because the loop indexes ids with the table's positions and ids has seven entries.
    ASSERT_EQ(table.size(), 7u);
    std::set<std::uint64_t> seen;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& n = table[i];
        EXPECT_EQ(n.id, ids[i]);
        seen.insert(n.id);
        // Compares addresses, not contents: the lookup must point into the same storage that
        // network_table exposes, not at a copy.
        EXPECT_EQ(find_network(n.id), &n);
        EXPECT_TRUE(n.explorer.starts_with("https://")) << n.name;
        EXPECT_EQ(n.explorer.substr(8).find('/'), std::string_view::npos) << n.name;
        ASSERT_FALSE(n.assets.empty());
        EXPECT_EQ(n.assets.back().address, kNativeToken);
        EXPECT_EQ(n.assets.back().decimals, 18);
        // "0x" and 40 hex digits make 42 characters.
        for (const auto& t : n.assets) EXPECT_EQ(t.address.size(), 42u) << t.symbol;
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(table[0].id, kDefaultChainId);
    EXPECT_EQ(find_network(5), nullptr);
    EXPECT_EQ(find_network(0), nullptr);
}

TEST(Chains, FormatTokenAmount) {
    struct Case {
        u128 amount;
        std::uint64_t chain;
        std::string token;
        std::string want;
    };
    const u128 e18 = static_cast<u128>(1000000000000000000ULL);
    // Decimals belong to the pair of chain and token: 1500000 is 1.5 USDC with 6 decimals on chain
    // 1, but 0.0000000000015 with 18 on chain 56. Trailing zeros and a bare point are dropped. If
    // the pair is not in the table, the raw integer and the token text come back as given.
    const Case cases[] = {
        {1500000, 1, kEthUsdc, "1.5 USDC"},
        {1000000, 1, kEthUsdc, "1 USDC"},
        {1, 1, kEthUsdc, "0.000001 USDC"},
        {0, 1, kEthUsdc, "0 USDC"},
        {123456789, 1, kEthUsdc, "123.456789 USDC"},
        {10000000, 1, kEthUsdc, "10 USDC"},
        {e18, 56, std::string(kNativeToken), "1 BNB"},
        {e18, 137, std::string(kNativeToken), "1 POL"},
        {e18, 4663, std::string(kNativeToken), "1 ETH"},
        {1500000, 56, "0x8AC76a51cc950d9822D68b83fE1Ad97B32Cd580d", "0.0000000000015 USDC"},
        // Case of the letters does not matter, the length does.
        {1500000, 1, "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48", "1.5 USDC"},
        {1500000, 1, "0xA0B86991C6218B36C1D19D4A2E9EB0CE3606EB48", "1.5 USDC"},
        {1500000, 1, "A0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48",
         "1500000 units of token A0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"},
        // A known token on another network, and an unknown network.
        {1500000, 8453, kEthUsdc, "1500000 units of token 0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"},
        {7, 5, std::string(kNativeToken), "7 units of token 0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE"},
        {kMax, 1, std::string(kNativeToken), "340282366920938463463.374607431768211455 ETH"},
        {kMax, 1, kEthUsdc, "340282366920938463463374607431768.211455 USDC"},
        {kMax, 5, "x", "340282366920938463463374607431768211455 units of token x"},
        {3, 1, "", "3 units of token "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_token_amount(c.amount, c.chain, c.token), c.want) << c.want;
}

TEST(Chains, U128Decimal) {
    EXPECT_EQ(u128_decimal(0), "0");
    EXPECT_EQ(u128_decimal(kMax), "340282366920938463463374607431768211455");
    // 2^64 is the first value that does not fit in 64 bits, so it catches a conversion that looks
    // at the low half alone.
    EXPECT_EQ(u128_decimal(static_cast<u128>(1) << 64), "18446744073709551616");
}

}  // namespace
}  // namespace ostrel
