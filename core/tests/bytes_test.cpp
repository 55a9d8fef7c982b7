// Hex text of bytes, the constant-time comparison and the character count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "secret.h"
#include "text.h"

namespace ostrel {
namespace {

TEST(Bytes, HexBothWays) {
    // 0x00 and 0x0f need a leading zero digit, which a writer without padding would lose.
    const std::vector<std::uint8_t> b{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_lower(b), "000fa5ff");
    EXPECT_EQ(hex_upper(b), "000FA5FF");
    SecretString s;
    hex_lower_into(b, s);
    EXPECT_EQ(std::string(s.data(), s.size()), "000fa5ff");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(unhex_into("000Fa5fF", back));
    EXPECT_EQ(back, b);
    // Unlike parse_hex, this reader accepts no prefix.
    for (const char* bad : {"0", "0g", "0x00", " 00", "00 ", "\xc3\xa9"}) EXPECT_FALSE(unhex_into(bad, back)) << bad;
    // Empty text is valid and must leave nothing of the earlier contents in the output.
    EXPECT_TRUE(unhex_into("", back));
    EXPECT_TRUE(back.empty());
}

TEST(Bytes, EqualConstantTime) {
    EXPECT_TRUE(equal_constant_time("", ""));
    // The explicit length keeps the bytes after the NUL in the comparison; the next line differs
    // just there.
    EXPECT_TRUE(equal_constant_time(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(equal_constant_time(std::string("a\0b", 3), std::string("a\0c", 3)));
    EXPECT_FALSE(equal_constant_time("abc", "abcd"));
    EXPECT_FALSE(equal_constant_time("", "a"));
}

TEST(Text, CharCountCountsScalarValues) {
    EXPECT_EQ(text::char_count(""), 0u);
    EXPECT_EQ(text::char_count("0123456789"), 10u);
    // Five bytes but three characters, as the accented letters take two bytes each.
    EXPECT_EQ(text::char_count("\xc3\xa9t\xc3\xa9"), 3u);
    EXPECT_EQ(text::char_count("\xf0\x9f\x94\x91\xe2\x82\xac"), 2u);
    std::string out;
    for (std::uint32_t cp : {0x41u, 0xe9u, 0x20acu, 0x1f511u}) text::append_utf8(out, cp);
    EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91");
    // The four characters start at offsets 0, 1, 3 and 6 of `out`.
    EXPECT_EQ(text::utf8_sequence_length(out, 1), 2u);
    EXPECT_EQ(text::utf8_sequence_length(out, 3), 3u);
    EXPECT_EQ(text::utf8_sequence_length(out, 6), 4u);
    // Zero marks a sequence that is not valid UTF-8.
    EXPECT_EQ(text::utf8_sequence_length("\xed\xa0\x80", 0), 0u);  // a surrogate
}

}  // namespace
}  // namespace ostrel
