/*
 * Checks the conversions between bytes and hex text, down to the exact wording of the errors. Each
 * test walks a table whose rows pair an input with the value or the message it must yield. The
 * tables run from the general writer, prefix stripper and parser to the stricter parsers for
 * 20-byte addresses and 32-byte values, and end with the normalizer for an optional address.
 * Parsed addresses and 32-byte values are written back with hex_0x, so those tests also depend on
 * the writer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "abi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// k40 and k40Upper spell the same 20 bytes in the two letter cases, and k64 spells 32 bytes. The
// tables cut digits off these or add some to reach the lengths they need.
const std::string k40 = "00112233445566778899aabbccddeeff00112233";
const std::string k40Upper = "00112233445566778899AABBCCDDEEFF00112233";
const std::string k64 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(Hex, WriteAndStrip) {
    // Empty input still gets the prefix, so the result is "0x" and not an empty text.
    EXPECT_EQ(ostrel::hex_0x({}), "0x");
    const Bytes b = {0x00, 0xff};
    EXPECT_EQ(ostrel::hex_0x(b), "0x00ff");
    const Bytes all = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(ostrel::hex_0x(all), "0x0123456789abcdef");

    struct Case { std::string in, want; };
    // Repeated prefixes all go, so "0x0x12" becomes "12", but just from the start of the text and
    // in lower case: "00x12" and "0X12" stay whole.
    for (const Case& c : std::vector<Case>{{"0x0x12", "12"}, {"0x", ""}, {"", ""}, {"00x12", "00x12"},
                                           {"0X12", "0X12"}, {"x0x", "x0x"}, {"0x0", "0"}})
        EXPECT_EQ(ostrel::strip_0x(c.in), c.want) << c.in;
}

TEST(Hex, ParseHex) {
    struct Case { std::string in; std::optional<Bytes> want; std::string err; };
    // The prefix is stripped first, then the length is checked, then the characters from left to
    // right. Positions therefore count from after the prefix: in "0x00g0" the 'g' is at 2, not 4.
    // The NUL row gives its length explicitly, since a plain literal would end at the NUL and fail
    // as an odd length instead.
    const std::vector<Case> cases = {
        {"0x0xab", Bytes{0xab}, ""},
        {"0x", Bytes{}, ""},
        {"", Bytes{}, ""},
        {"0xDEADbeef", Bytes{0xde, 0xad, 0xbe, 0xef}, ""},
        {"abc", std::nullopt, "Odd number of digits"},
        {"0xzzz", std::nullopt, "Odd number of digits"},  // length first, no character examined
        {"zz", std::nullopt, "Invalid character 'z' at position 0"},
        {"az", std::nullopt, "Invalid character 'z' at position 1"},
        {"0x00g0", std::nullopt, "Invalid character 'g' at position 2"},  // after the prefix
        {"0X12", std::nullopt, "Invalid character 'X' at position 1"},
        {" 0", std::nullopt, "Invalid character ' ' at position 0"},
        {"0'", std::nullopt, "Invalid character '\\'' at position 1"},
        {"0\\", std::nullopt, "Invalid character '\\\\' at position 1"},
        {"0\"", std::nullopt, "Invalid character '\"' at position 1"},
        {std::string("0\0", 2), std::nullopt, "Invalid character '\\0' at position 1"},
        {"0\t", std::nullopt, "Invalid character '\\t' at position 1"},
        {"0\r", std::nullopt, "Invalid character '\\r' at position 1"},
        {"0\n", std::nullopt, "Invalid character '\\n' at position 1"},
        {"0\x01", std::nullopt, "Invalid character '\\u{1}' at position 1"},
        {"0\x1b", std::nullopt, "Invalid character '\\u{1b}' at position 1"},
        {"0\x7f", std::nullopt, "Invalid character '\\u{7f}' at position 1"},
        {"0\x80", std::nullopt, "Invalid character '\\u{80}' at position 1"},
        {"0\x9f", std::nullopt, "Invalid character '\\u{9f}' at position 1"},
        {"0\xa0", std::nullopt, "Invalid character '\\u{a0}' at position 1"},
        {"0\xad", std::nullopt, "Invalid character '\\u{ad}' at position 1"},
        // Other high bytes print as the Latin-1 character of that value.
        {"0\xe9", std::nullopt, "Invalid character '\xc3\xa9' at position 1"},
        {"0\xa1", std::nullopt, "Invalid character '\xc2\xa1' at position 1"},
        {"\xc3\xa9", std::nullopt, "Invalid character '\xc3\x83' at position 0"},  // UTF-8 é: its first byte
    };
    for (const Case& c : cases) {
        auto r = ostrel::parse_hex(c.in);
        // An engaged but empty `want` means success with no bytes, as for "0x"; nullopt means an
        // error is due.
        if (c.want) {
            ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text;
            EXPECT_EQ(*r, *c.want) << c.in;
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            EXPECT_EQ(r.error().kind, ostrel::ErrorKind::Message);
            EXPECT_EQ(r.error().text, c.err) << c.in;
        }
    }
}

TEST(Hex, ParseAddress) {
    struct Case { std::string in; std::string err; };  // empty err: valid
    // Text that is not hex and hex of the wrong length give different messages. An odd digit count
    // is of the first kind: 39 digits are "not an address", while 38 digits decode to 19 bytes and
    // get the length message. The quoted text is the input after the removal of one prefix.
    const std::vector<Case> cases = {
        {"0x" + k40, ""},
        {k40, ""},
        {k40Upper, ""},
        {"0x" + k40Upper, ""},
        {"0x", "an address is 20 bytes"},
        {"", "an address is 20 bytes"},
        {"0x" + k40 + "00", "an address is 20 bytes"},
        {"0x" + k40.substr(2), "an address is 20 bytes"},
        {"0x0x" + k40, "not an address: 0x" + k40},  // only one prefix goes
        {" 0x" + k40, "not an address:  0x" + k40},  // no trimming
        {"0x" + k40 + " ", "not an address: " + k40 + " "},
        {"0X" + k40, "not an address: 0X" + k40},
        {"0x" + k40.substr(1), "not an address: " + k40.substr(1)},  // odd length
        {"x", "not an address: x"},
    };
    for (const Case& c : cases) {
        auto r = ostrel::parse_address(c.in);
        if (c.err.empty()) {
            ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text;
            // The output is lower-case with a prefix whatever the input spelling, so one expected
            // text serves the valid rows.
            EXPECT_EQ(ostrel::hex_0x(*r), "0x" + k40);
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            EXPECT_EQ(r.error().kind, ostrel::ErrorKind::Message);
            EXPECT_EQ(r.error().text, c.err) << c.in;
        }
    }
}

TEST(Hex, ParseBytes32) {
    struct Case { std::string in; std::string err; };
    // One prefix is removed here, unlike in parse_hex, so a doubled one leaves an 'x' among the
    // digits and is "not hex". The row ending in "g0" has the right length and fails on its
    // character.
    const std::vector<Case> cases = {
        {"0x" + k64, ""},
        {k64, ""},
        {"0x" + k64.substr(1), "not hex"},          // 63 digits
        {"0x" + k64.substr(2), "expected 32 bytes"},  // 62 digits
        {"0x0x" + k64, "not hex"},
        {"0x" + k64.substr(2) + "g0", "not hex"},
        {"", "expected 32 bytes"},
    };
    for (const Case& c : cases) {
        auto r = ostrel::parse_bytes32(c.in);
        if (c.err.empty()) {
            ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text;
            EXPECT_EQ(ostrel::hex_0x(*r), "0x" + k64);
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            EXPECT_EQ(r.error().text, c.err) << c.in;
        }
    }
}

TEST(Hex, NormalizeOptionalAddress) {
    const std::string zero = "0x0000000000000000000000000000000000000000";
    struct Case { std::optional<std::string> in; std::string want; bool ok; };
    // Absent or blank input, Unicode spaces included, becomes the zero address. Other text is
    // trimmed and must parse as an address before it is lower-cased: " 0X..." is refused, though
    // lower-casing first would have made its prefix valid. A bare "0x" is not blank and fails on
    // its length.
    const std::vector<Case> cases = {
        {std::nullopt, zero, true},
        {"", zero, true},
        {" \t\u00a0\u3000\n", zero, true},
        {k40Upper, k40, true},  // lower-cased, still without "0x"
        {"0x" + k40Upper, "0x" + k40, true},
        {"  0x" + k40Upper + "\u2003", "0x" + k40, true},
        {"0x", "an address is 20 bytes", false},
        {" 0X" + k40 + " ", "not an address: 0X" + k40, false},
    };
    for (const Case& c : cases) {
        // The view points into c.in, which outlives the call.
        auto r = ostrel::normalize_optional_address(c.in ? std::optional<std::string_view>(*c.in) : std::nullopt);
        ASSERT_EQ(r.ok(), c.ok) << c.in.value_or("<absent>");
        // `want` holds the normalized text when `ok` is set and the error text otherwise.
        EXPECT_EQ(c.ok ? *r : r.error().text, c.want);
    }
}

}  // namespace
