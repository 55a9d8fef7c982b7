/*
 * Checks how vault actions are numbered, encoded as 32-byte ABI words and described in a sentence
 * for the user. The encoding test builds its expected words from small padding helpers and
 * compares them as hex text, with errors folded into the same string. The encoder validates
 * addresses and 32-byte fields, while the describer prints what it is given, so the two tables
 * treat bad fields differently. The minute formatter has its own test because allowance
 * descriptions contain its output.
 */
#include "abi.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// This address and kB mix letter cases, so the expected words, written in lower case, also show
// that case does not affect the encoding.
constexpr const char* kEthUsdc = "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48";
const std::string kA = "0x1111111111111111111111111111111111111111";
const std::string kB = "0xAbCd00000000000000000000000000000000Ef01";
const std::string kZero = "0x0000000000000000000000000000000000000000";

TEST(AbiActions, KindNumbers) {
    const Action all[] = {Transfer{}, SetAllowance{}, Revoke{}, SetGuardian{}, SetMode{}, SetRelayer{}, Rotate{}};
    // Kinds start at 1 and follow the order of the list above, hence i + 1.
    for (std::uint8_t i = 0; i < 7; ++i) EXPECT_EQ(action_kind(all[i]), i + 1);
    EXPECT_EQ(action_kind(SetAllowance{}), static_cast<std::uint8_t>(ActionKind::SetAllowance));
}

// Words are written out as 64-hex-digit strings to keep the table readable.
std::string words_hex(const Action& a) {
    // A failure comes back as "error: " and its text, which lets one string column in the table
    // serve both outcomes.
    auto r = action_abi_words(a);
    if (!r) return "error: " + r.error().text;
    EXPECT_EQ(r->size() % 32, 0u);
    return hex_0x(*r).substr(2);
}
// 24 zeros and 40 digits make the 64 digits of one word. The letter case is kept, so a mixed-case
// address has to be passed here in lower case.
std::string addr_word(std::string_view a) { return std::string(24, '0') + std::string(strip_0x(a)); }
// Takes at most 64 digits; a longer text would make the unsigned subtraction wrap. "16e360" gets
// 58 zeros in front.
std::string uint_word(std::string_view hex_digits) {
    return std::string(64 - hex_digits.size(), '0') + std::string(hex_digits);
}

TEST(AbiActions, WordsOfEveryKind) {
    const std::string h32 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const std::string h32b = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
    // The largest 128-bit amount fills the low 16 bytes of its word, so the expected text is 32
    // zeros followed by 32 'f' digits.
    const u128 max = ~static_cast<u128>(0);
    struct Case {
        Action action;
        std::string want;
    };
    // The order of the successful rows matters, because one_of_each below picks from them by
    // index. As an example of the values, 1500000 is 0x16e360 and 2048 is 0x800. In the row with
    // the token "0x" and the recipient "x" both fields are bad, and the token's length error is
    // the one reported.
    const Case cases[] = {
        {Transfer{kEthUsdc, kA, 1500000},
         addr_word("a0b86991c6218b36c1d19d4a2e9eb0ce3606eb48") + addr_word(kA) + uint_word("16e360")},
        {Transfer{kEthUsdc, kA, max},
         addr_word("a0b86991c6218b36c1d19d4a2e9eb0ce3606eb48") + addr_word(kA) + std::string(32, '0') +
             std::string(32, 'f')},
        {SetAllowance{kA, kB, 1, 2, 0x0102030405060708ULL, kZero},
         addr_word(kA) + addr_word("abcd00000000000000000000000000000000ef01") + uint_word("1") + uint_word("2") +
             uint_word("102030405060708") + std::string(64, '0')},
        {Revoke{kB}, addr_word("abcd00000000000000000000000000000000ef01")},
        {SetGuardian{kA, kB}, addr_word(kA) + addr_word("abcd00000000000000000000000000000000ef01")},
        {SetMode{2}, uint_word("2")},
        {SetMode{255}, uint_word("ff")},
        {SetRelayer{kA, true}, addr_word(kA) + uint_word("1")},
        {SetRelayer{kA, false}, addr_word(kA) + std::string(64, '0')},
        {Rotate{"0x" + h32, 2048, h32b}, h32 + uint_word("800") + h32b},
        {Rotate{"0x" + h32, 0xffffffffu, "0X" + h32b}, "error: not hex"},
        // Errors of the parsers come through unchanged; the first bad field wins.
        {Transfer{kEthUsdc, "x", 1}, "error: not an address: x"},
        {Transfer{"0x", "x", 1}, "error: an address is 20 bytes"},
        {SetAllowance{kA, kB, 1, 2, 3, ""}, "error: an address is 20 bytes"},
        {Revoke{" " + kA}, "error: not an address:  " + kA},
        {SetGuardian{kA, "0x0x" + kA.substr(2)}, "error: not an address: 0x" + kA.substr(2)},
        {SetRelayer{"", true}, "error: an address is 20 bytes"},
        {Rotate{"0x" + h32.substr(2), 1, h32}, "error: expected 32 bytes"},
        {Rotate{h32, 1, "0x" + h32.substr(1)}, "error: not hex"},
        {Rotate{h32, 1, h32.substr(0, 62) + "zz"}, "error: not hex"},
    };
    for (const auto& c : cases) EXPECT_EQ(words_hex(c.action), c.want) << describe_action(c.action, 1);
    // Word counts of kinds 1 to 7.
    const std::size_t sizes[] = {96, 192, 32, 64, 32, 64, 96};
    // Indexes into `cases` of the first row of each kind, in kind order. A row inserted among the
    // first ten shifts them.
    const std::size_t one_of_each[] = {0, 2, 3, 4, 5, 7, 9};
    for (std::size_t i = 0; i < 7; ++i) {
        const Case& c = cases[one_of_each[i]];
        // Stops the test if the index no longer points at a row of the expected kind.
        ASSERT_EQ(action_kind(c.action), i + 1);
        EXPECT_EQ(action_abi_words(c.action)->size(), sizes[i]);
    }
}

TEST(AbiActions, UtcMinuteText) {
    struct Case {
        std::uint64_t t;
        const char* want;
    };
    // Seconds are dropped, not rounded: 59 still prints 00:00. The year is not limited to four
    // digits, and the last row, the largest 64-bit value, ends 15 seconds into its minute.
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
    // A token known on the given chain is shown scaled with its symbol, so 1500000 becomes 1.5
    // USDC on chain 1, while the same address on chain 5 falls back to raw units. Fields are not
    // validated: "not an address" is printed as it stands. A recipient counts as zero after
    // lower-case prefixes are stripped, so "0x0x00" adds no recipient clause, but "0X00" keeps its
    // 'X' and is printed as a restriction. Mode 7 gets the same text as mode 2.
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
