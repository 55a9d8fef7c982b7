/*
 * Table-driven checks of the text helpers: what counts as white space, and how trimming,
 * splitting, lower-casing and collapsing treat it. The inputs mix ASCII, wider Unicode and
 * ill-formed bytes. Each table failure prints its input, so the bad row can be found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

using ostrel::text::collapse_lower;
using ostrel::text::split;
using ostrel::text::to_lower;
using ostrel::text::trim;

TEST(Text, WhiteSpaceProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                       U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
        EXPECT_TRUE(ostrel::text::is_white_space(c)) << static_cast<unsigned>(c);
    // Zero-width space and the byte-order mark are not White_Space.
    for (char32_t c : {U'a', U'\u200b', U'\ufeff', U'\0', U'_'})
        EXPECT_FALSE(ostrel::text::is_white_space(c)) << static_cast<unsigned>(c);
    // One past the last Unicode code point, U+10FFFF: the answer must be false, not a lookup out
    // of range.
    EXPECT_FALSE(ostrel::text::is_white_space(0x110000));
}

TEST(Text, Trim) {
    struct Case { std::string in, want; };
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"abc", "abc"},
        {" \t\n abc \r\n", "abc"},
        {"\u00a0\u3000a b\u2029", "a b"},
        {"\u200bx\u200b", "\u200bx\u200b"},
        {"\xff ", "\xff"},  // an ill-formed byte is kept as text
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(trim(c.in)), c.want) << c.in;
}

// Runs of separators give no empty pieces, and blank input gives an empty list, not one empty
// string.
TEST(Text, Split) {
    struct Case { std::string in; std::vector<std::string> want; };
    const std::vector<Case> cases = {
        {"", {}},
        {" \t ", {}},
        {"one", {"one"}},
        {"  one two\t\tthree\n", {"one", "two", "three"}},
        {"a\u00a0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
        {"\xc3\xa9t\xc3\xa9 x", {"\xc3\xa9t\xc3\xa9", "x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (auto p : split(c.in)) got.emplace_back(p);
        EXPECT_EQ(got, c.want) << c.in;
    }
}

// In the sigma case the first letter becomes the ordinary small sigma and the last the word-final
// one, so the mapping has to look at neighbours, not at single code points.
TEST(Text, LowerCaseIsFullMapping) {
    struct Case { std::string in, want; };
    const std::vector<Case> cases = {
        {"", ""},
        {"ABANDON Zoo", "abandon zoo"},
        {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},         // ÉTÉ
        {"\xc4\xb0", "i\xcc\x87"},                           // İ becomes two code points (root locale)
        {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // final sigma
        {"\xef\xbc\xa1", "\xef\xbd\x81"},                    // full-width A stays full-width
        {"a\xff" "B", "a\xef\xbf\xbd" "b"},                  // ill-formed byte -> U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.want) << c.in;
        // The secret variant must give the same text as the plain one.
        EXPECT_EQ(std::string(ostrel::text::to_lower_secret(c.in)), c.want) << c.in;
    }
}

TEST(Text, CollapseLower) {
    // Two tabs and a no-break space each end up as one ASCII space.
    EXPECT_EQ(std::string(collapse_lower("  Abandon\t\tABILITY\u00a0able \n")), "abandon ability able");
    EXPECT_EQ(std::string(collapse_lower(" \u3000 ")), "");
}

}  // namespace
