#include "abi.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr const char* kEthUsdc = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48";
const std::string kA = "0x1111111111111111111111111111111111111111";
const std::string kB = "0xAbCd00000000000000000000000000000000Ef01";
const std::string kZero = "0x0000000000000000000000000000000000000000";

TEST(AbiActions, KindNumbers) {
    const Action all[] = {Transfer{}, SetAllowance{}, Revoke{}, SetGuardian{}, SetMode{}, SetRelayer{}, Rotate{}};
    for (std::uint8_t i = 0; i < 7; ++i) EXPECT_EQ(action_kind(all[i]), i + 1);
    EXPECT_EQ(action_kind(SetAllowance{}), static_cast<std::uint8_t>(ActionKind::SetAllowance));
}

TEST(AbiActions, UtcMinuteText) {
    struct Case {
        std::uint64_t t;
        const char* want;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00 UTC"},
        {59, "1970-01-01 00:00 UTC"},
        {1735689600, "2025-01-01 00:00 UTC"},
        {1735689599, "2024-12-31 23:59 UTC"},
        {951782400, "2000-02-29 00:00 UTC"},    // leap day of a 400-year leap
        {4107542400, "2100-03-01 00:00 UTC"},   // 2100 has no leap day
        {4107456000, "2100-02-28 00:00 UTC"},
        {253402300799, "9999-12-31 23:59 UTC"},
        {253402300800, "10000-01-01 00:00 UTC"},
        {18446744073709551615ULL, "584554051223-11-09 07:00 UTC"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_minute_text(c.t), c.want) << c.t;
}

TEST(AbiActions, Describe) {
    struct Case {
        Action action;
        std::uint64_t chain;
        std::string want;
    };
    const Case cases[] = {
        {Transfer{kEthUsdc, kA, 1500000}, 1, "Send 1.5 USDC to " + kA + " on Ethereum"},
        {Transfer{std::string(kNativeToken), "not an address", 1}, 4663,
         "Send 0.000000000000000001 ETH to not an address on Robinhood Chain"},
        {Transfer{kEthUsdc, kA, 1500000}, 5,
         "Send 1500000 units of token " + std::string(kEthUsdc) + " to " + kA + " on chain 5"},
        {SetAllowance{kA, kEthUsdc, 1000000, 25000000, 1735689600, kZero}, 1,
         "Let agent " + kA + " spend up to 1 USDC/day, 25 USDC in total, until 2025-01-01 00:00 UTC on Ethereum"},
        {SetAllowance{kA, kEthUsdc, 1000000, 25000000, 1735689600, kB}, 1,
         "Let agent " + kA + " spend up to 1 USDC/day, 25 USDC in total, until 2025-01-01 00:00 UTC, only to " +
             kB + " on Ethereum"},
        // Empty, bare prefix and short zero recipients all mean "anyone".
        {SetAllowance{kA, "t", 1, 2, 0, ""}, 5,
         "Let agent " + kA + " spend up to 1 units of token t/day, 2 units of token t in total, until 1970-01-01 "
         "00:00 UTC on chain 5"},
        {SetAllowance{kA, "t", 1, 2, 0, "0x0x00"}, 5,
         "Let agent " + kA + " spend up to 1 units of token t/day, 2 units of token t in total, until 1970-01-01 "
         "00:00 UTC on chain 5"},
        {SetAllowance{kA, "t", 1, 2, 0, "0X00"}, 5,
         "Let agent " + kA + " spend up to 1 units of token t/day, 2 units of token t in total, until 1970-01-01 "
         "00:00 UTC, only to 0X00 on chain 5"},
        {Revoke{kB}, 137, "Revoke agent " + kB + " on Polygon"},
        {SetGuardian{kA, kB}, 8453, "Guardian " + kA + " may evacuate everything to " + kB + " on Base"},
        {SetMode{0}, 10, "Switch to fast mode on OP Mainnet"},
        {SetMode{1}, 42161, "Switch to strict mode on Arbitrum One"},
        {SetMode{2}, 56, "Switch to NIST (ML-DSA-65 checked on chain) mode on BNB Chain"},
        {SetMode{7}, 56, "Switch to NIST (ML-DSA-65 checked on chain) mode on BNB Chain"},
        {SetRelayer{kA, true}, 1, "Approve relayer " + kA + " on Ethereum"},
        {SetRelayer{kA, false}, 1, "Remove relayer " + kA + " on Ethereum"},
        {Rotate{"zz", 2048, ""}, 4663, "Rotate to fresh keys (2048-link chain) on Robinhood Chain"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_action(c.action, c.chain), c.want);
}

}  // namespace
}  // namespace ostrel
