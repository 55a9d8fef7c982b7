/*
 * Checks the splitting of a 32-byte secret into three numbered shares, two of which restore it.
 * The byte field is tested first, against a slow multiplication, because the sharing tests use its
 * arithmetic to compute expected shares. Then come splitting and combining, with slopes chosen by
 * the library or given by the test. The last tests cover the typed form, a number followed by the
 * 24 words of the share's value, with the spellings it accepts and the order in which mistakes are
 * reported.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shamir.h"

namespace {

using Secret = std::array<std::uint8_t, 32>;

// Takes the generator by reference so that successive calls give different secrets. Each test
// seeds its own generator, which keeps its secrets the same on each run.
Secret random_secret(std::mt19937_64& rng) {
    Secret s;
    for (auto& b : s) b = static_cast<std::uint8_t>(rng());
    return s;
}

// Carry-less product reduced bit by bit: an independent reference.
std::uint8_t slow_mul(std::uint8_t a, std::uint8_t b) {
    unsigned p = 0;
    for (int i = 0; i < 8; ++i)
        if (b >> i & 1) p ^= static_cast<unsigned>(a) << i;
    // Runs from the top bit down because clearing bit i with the shifted 0x11B can set lower bits,
    // which later rounds must still see. For 0x80 times 2 the product is 0x100, and 0x100 ^ 0x11B
    // leaves 0x1B.
    for (int i = 15; i >= 8; --i)
        if (p >> i & 1) p ^= 0x11Bu << (i - 8);
    return static_cast<std::uint8_t>(p);
}

TEST(Shamir, FieldArithmetic) {
    // The counters are unsigned rather than bytes, since a byte wraps from 255 to 0 and the loop
    // would not end.
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(ostrel::gf256::mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)),
                      slow_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)))
                << a << "*" << b;
    EXPECT_EQ(ostrel::gf256::mul(0x53, 0xCA), 0x01);  // the AES field's textbook pair
    // Starts at 1 because zero has no inverse.
    for (unsigned a = 1; a < 256; ++a)
        ASSERT_EQ(ostrel::gf256::mul(static_cast<std::uint8_t>(a), ostrel::gf256::inv(static_cast<std::uint8_t>(a))), 1)
            << a;
}

TEST(Shamir, EveryPairInEitherOrderRecombines) {
    std::mt19937_64 rng(1);
    for (int trial = 0; trial < 50; ++trial) {
        const Secret s = random_secret(rng);
        const auto shares = ostrel::split_shares(s);
        for (int i = 0; i < 3; ++i) {
            // Numbers start at 1, one above the array index. The secret itself is the line's value
            // at 0, so no share may carry that number.
            EXPECT_EQ(shares[i].number, i + 1);
            // Runs over both orders of each pair, six per secret, so combine_shares may not depend
            // on which share comes first.
            for (int j = 0; j < 3; ++j) {
                if (i == j) continue;
                auto r = ostrel::combine_shares(shares[i], shares[j]);
                ASSERT_TRUE(r.ok());
                ASSERT_EQ(r->bytes, s) << "pair " << i + 1 << "," << j + 1;
            }
        }
    }
}

TEST(Shamir, LinesAndZeroCoefficients) {
    std::mt19937_64 rng(2);
    const Secret s = random_secret(rng);
    // r holds the slope for each byte: share n is s ^ n * r in the field.
    Secret r = random_secret(rng);
    r[0] = 0;
    r[17] = 0;
    const auto shares = ostrel::split_shares_with(s, r);
    for (std::size_t i = 0; i < 32; ++i) {
        const auto r2 = ostrel::gf256::mul(r[i], 2);
        EXPECT_EQ(shares[0].value[i], s[i] ^ r[i]);
        EXPECT_EQ(shares[1].value[i], s[i] ^ r2);
        // In this field 3 is 2 ^ 1, so share 3 is share 2 with the slope added once more. For a
        // slope of 0x80 the three offsets are 0x80, 0x1B and 0x9B.
        EXPECT_EQ(shares[2].value[i], shares[1].value[i] ^ r[i]);
    }
    // A zero slope leaves the byte equal to the secret's in every share.
    for (std::size_t i : {0, 17})
        for (const auto& sh : shares) EXPECT_EQ(sh.value[i], s[i]);
    auto back = ostrel::combine_shares(shares[2], shares[0]);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->bytes, s);
}

TEST(Shamir, CombineRefusesOnlyEqualNumbers) {
    std::mt19937_64 rng(3);
    const Secret a = random_secret(rng), b = random_secret(rng);
    const auto sa = ostrel::split_shares(a), sb = ostrel::split_shares(b);
    // Two values at the same number do not determine a line, so this is refused whatever the
    // values are.
    auto same = ostrel::combine_shares(sa[1], sb[1]);  // values differ, numbers equal
    ASSERT_FALSE(same.ok());
    EXPECT_EQ(same.error().kind, ostrel::ErrorKind::Message);
    EXPECT_EQ(same.error().text, "use two different shares");
    // Shares of different splits give some 32 bytes that are neither secret.
    auto mixed = ostrel::combine_shares(sa[0], sb[2]);
    // Success here does not mean that the right secret came back: combine_shares does not notice
    // that the shares belong to different splits.
    ASSERT_TRUE(mixed.ok());
    EXPECT_NE(mixed->bytes, a);
    EXPECT_NE(mixed->bytes, b);
}

TEST(Shamir, TypedFormRoundTrip) {
    std::mt19937_64 rng(4);
    const Secret s = random_secret(rng);
    const auto shares = ostrel::split_shares(s);
    for (const auto& sh : shares) {
        const std::string typed(ostrel::share_text(sh));
        // The number is a single digit, so the first two characters are the number and its space,
        // and the words start at offset 2.
        ASSERT_EQ(typed.substr(0, 2), std::to_string(sh.number) + " ");
        EXPECT_EQ(typed.substr(2), std::string(ostrel::entropy_to_words(sh.value.bytes)));
        auto back = ostrel::parse_share(typed);
        ASSERT_TRUE(back.ok()) << back.error().text;
        EXPECT_EQ(back->number, sh.number);
        EXPECT_EQ(back->value.bytes, sh.value.bytes);
    }
}

// The share of value zero is "n" and the all-zero phrase.
const std::string kZeroWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

TEST(Shamir, ParseShareAcceptsTypingVariants) {
    std::string spaced;
    // Widens each space to a tab, a no-break space and a newline, so the reader must treat a run
    // of mixed whitespace as one gap.
    for (char c : kZeroWords) spaced += c == ' ' ? std::string("\t\u00a0\n") : std::string(1, c);
    struct Case { std::string in; int number; };
    // The number is read as an integer, so a plus sign and leading zeros are accepted. In the last
    // case offset 15 skips the first two words, and size - 18 characters from there stop just
    // before "art".
    const std::vector<Case> cases = {
        {"2 " + kZeroWords, 2},
        {" \t\n2 " + kZeroWords + " \n", 2},
        {"+2 " + kZeroWords, 2},
        {"02 " + kZeroWords, 2},
        {"0003\u3000" + kZeroWords, 3},
        {"1\n" + spaced, 1},
        {"3 ABANDON Abandon" + kZeroWords.substr(15, kZeroWords.size() - 18) + "ART", 3},
    };
    for (const Case& c : cases) {
        auto r = ostrel::parse_share(c.in);
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text;
        EXPECT_EQ(r->number, c.number) << c.in;
        EXPECT_EQ(r->value.bytes, Secret{}) << c.in;
    }
}

TEST(Shamir, ParseShareErrorsInOrder) {
    const std::string number = "a share starts with its number 1, 2 or 3";
    const std::string count0 =
        "share words: mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24";
    // Eleven times "abandon" and "about" form a valid 12-word phrase, so it passes the word checks
    // and reaches the rule of 24 words.
    std::string twelve;
    for (int i = 0; i < 11; ++i) twelve += "abandon ";
    twelve += "about";
    struct Case { std::string in, err; };
    // The number is checked before any word, so "7 zzz" reports the number and a lone "2" reports
    // a count of 0. Word positions in the messages leave the number out: in "1 zzz" the bad word
    // is word 0. A final "zoo" is a list word, so it fails on the checksum instead.
    const std::vector<Case> cases = {
        {"", number},
        {" \t\u3000", number},
        {"2", count0},
        {" 2 \n", count0},
        {"4 " + kZeroWords, number},
        {"0 " + kZeroWords, number},
        {"-1 " + kZeroWords, number},
        {"2x " + kZeroWords, number},
        {"256 " + kZeroWords, number},
        {"+ " + kZeroWords, number},
        {"- " + kZeroWords, number},
        {"++2 " + kZeroWords, number},
        {"\xef\xbc\x92 " + kZeroWords, number},  // full-width digit two
        {"2" + kZeroWords, number},              // number glued to the first word
        {"7 zzz", number},                       // a bad number wins over bad words
        {"2 " + twelve, "a share has 24 words"},
        {"1 zzz " + kZeroWords.substr(8), "share words: mnemonic contains an unknown word (word 0)"},
        {"1 " + kZeroWords.substr(0, kZeroWords.size() - 3) + "zoo", "share words: the mnemonic has an invalid checksum"},
        {"3 abandon abandon", "share words: mnemonic has an invalid word count: 2. Word count must be 12, 15, 18, 21, or 24"},
        {"3 " + kZeroWords + " abandon", "share words: mnemonic has an invalid word count: 25. Word count must be 12, 15, 18, 21, or 24"},
        {"3 " + kZeroWords.substr(0, 40) + "zzz" + kZeroWords.substr(47), "share words: mnemonic contains an unknown word (word 5)"},
    };
    for (const Case& c : cases) {
        auto r = ostrel::parse_share(c.in);
        ASSERT_FALSE(r.ok()) << c.in;
        EXPECT_EQ(r.error().kind, ostrel::ErrorKind::Message);
        EXPECT_EQ(r.error().text, c.err) << c.in;
    }
}

}  // namespace
