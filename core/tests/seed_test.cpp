/*
 * Checks the way between 32 bytes of entropy, their 24 seed words and the 64-byte seed derived
 * from them. Published BIP-39 and PBKDF2 vectors fix the results from outside, and round trips
 * through entropy_to_words and parse_seed_words cover entropy that no vector has. The remaining
 * tests cover what a person may type: spacing and letter case that must not matter, and mistakes
 * whose messages and order of detection are compared exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "seed.h"
#include "test_util.h"

namespace {

using test_util::Bytes;
using test_util::hex;
using test_util::load_vectors;
using test_util::unhex;

// Views the characters without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Takes at most 32 bytes, since the copy does not check the length; a shorter input would leave
// zeros at the end. The vector test calls it only after testing for 32.
std::array<std::uint8_t, 32> to32(const Bytes& b) {
    std::array<std::uint8_t, 32> a{};
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

// The phrase of 32 zero bytes: 23 times "abandon", then "art". Each "abandon" with its space takes
// 8 characters, so word n starts at offset 8n and the whole is 23 * 8 + 3 = 187 long. The offsets
// in the tests below rest on this.
const std::string kZeroPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon art";

// Reference vectors: entropy, phrase, seed with the passphrase "TREZOR".
TEST(Seed, Bip39Vectors) {
    int full = 0;
    const auto doc = load_vectors("bip39_vectors.json");
    for (const auto& v : doc["english"]) {
        const Bytes entropy = unhex(v[0].get<std::string>());
        const std::string phrase = v[1].get<std::string>();
        SCOPED_TRACE(phrase);
        // Every length goes through the reader; only 24 words are a vault seed.
        auto read = ostrel::bip39::read_phrase(phrase);
        ASSERT_TRUE(read.ok()) << read.error().text;
        EXPECT_EQ(hex(*read), hex(entropy));

        // BIP-39 salts with "mnemonic" followed by the passphrase. The derivation is called
        // directly because entropy_to_seed has no parameter for a passphrase.
        const std::string salt = "mnemonicTREZOR";
        Bytes seed(64);
        ostrel::pbkdf2_hmac_sha512(bytes_of(phrase), bytes_of(salt), 2048, seed);
        EXPECT_EQ(hex(seed), v[2].get<std::string>());

        // 24 words hold 24 * 11 = 264 bits: 256 of entropy and 8 of checksum. Shorter entropy
        // gives fewer words, which parse_seed_words refuses.
        if (entropy.size() != 32) continue;
        ++full;
        const auto e = to32(entropy);
        EXPECT_EQ(std::string(ostrel::entropy_to_words(e)), phrase);
        auto back = ostrel::parse_seed_words(phrase);
        ASSERT_TRUE(back.ok()) << back.error().text;
        EXPECT_EQ(hex(back->bytes), hex(entropy));
    }
    // Guards the skip above: without the count, a vector file with no 32-byte entries would pass
    // unnoticed.
    EXPECT_EQ(full, 8);
}

TEST(Seed, Pbkdf2WycheproofVectors) {
    int n = 0;
    const auto doc = load_vectors("wycheproof_pbkdf2_hmacsha512_test.json");
    for (const auto& g : doc["testGroups"])
        for (const auto& t : g["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const Bytes password = unhex(t["password"]), salt = unhex(t["salt"]);
            // The function fills the buffer it is given, so the buffer's size sets the length of
            // the derived key.
            Bytes dk(t["dkLen"].get<std::size_t>());
            ostrel::pbkdf2_hmac_sha512(password, salt, t["iterationCount"].get<std::uint32_t>(), dk);
            EXPECT_EQ(hex(dk), t["dk"].get<std::string>());  // every vector is "valid"
            ++n;
        }
    EXPECT_EQ(n, 58);
}

// The seed uses the empty passphrase and depends only on the entropy.
TEST(Seed, EntropyToSeed) {
    std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(std::string(ostrel::entropy_to_words(zero)), kZeroPhrase);
    auto seed = ostrel::entropy_to_seed(zero);
    EXPECT_EQ(hex(seed.bytes),
              "408b285c123836004f4b8842c89324c1f01382450c0d439af345ba7fc49acf705489c6fc77dbd4e3dc1dd8cc6bc9f043"
              "db8ada1e243c4a0eafb290d399480840");
    // A second call must give the same seed, as wallets are recovered from the words alone.
    EXPECT_EQ(ostrel::entropy_to_seed(zero).bytes, seed.bytes);
}

TEST(Seed, RoundTripOfRandomAndFreshEntropy) {
    // The fixed generator seed repeats the same 200 values on each run, so a failure can be
    // reproduced.
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        std::array<std::uint8_t, 32> e;
        for (auto& b : e) b = static_cast<std::uint8_t>(rng());
        // All bits set makes each of the first 23 words the last in the list, index 2047, the
        // upper end of the lookup.
        if (trial == 0) e.fill(0xff);
        auto back = ostrel::parse_seed_words(ostrel::entropy_to_words(e));
        ASSERT_TRUE(back.ok()) << back.error().text;
        ASSERT_EQ(back->bytes, e);
    }
    auto a = ostrel::fresh_entropy(), b = ostrel::fresh_entropy();
    EXPECT_NE(a.bytes, b.bytes);
    auto back = ostrel::parse_seed_words(ostrel::entropy_to_words(a.bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->bytes, a.bytes);
}

TEST(Seed, TypedVariantsReadTheSame) {
    std::vector<std::string> words;
    // Advances inside the body. At the last word find gives npos, so sp becomes the length, 187,
    // and pos becomes 188, which ends the loop.
    for (std::size_t pos = 0; pos < kZeroPhrase.size();) {
        std::size_t sp = kZeroPhrase.find(' ', pos);
        if (sp == std::string::npos) sp = kZeroPhrase.size();
        words.push_back(kZeroPhrase.substr(pos, sp - pos));
        pos = sp + 1;
    }
    // Puts a separator before each word but the first and cycles through the list. With the seven
    // below, word 1 follows "\r\n" and word 7 follows "\n"; the 23 gaps use each at least three
    // times.
    auto join = [&](const std::vector<std::string>& seps) {
        std::string s;
        for (std::size_t i = 0; i < words.size(); ++i) s += (i ? seps[i % seps.size()] : "") + words[i];
        return s;
    };
    // The last two mix upper and lower case. Taking size - 11 characters from offset 8 drops the
    // first word with its space and the final "art"; offset 15 is the end of the second word.
    const std::vector<std::string> variants = {
        join({"\t"}),
        join({"\n", "\r\n", "  ", "\u00a0", "\u3000", "\u2029", " \t "}),
        " \n" + kZeroPhrase + "\t\u00a0",
        "ABANDON " + kZeroPhrase.substr(8, kZeroPhrase.size() - 11) + "ArT",
        "Abandon  aBaNdOn" + kZeroPhrase.substr(15),
    };
    for (const auto& v : variants) {
        auto r = ostrel::parse_seed_words(v);
        ASSERT_TRUE(r.ok()) << v << ": " << r.error().text;
        EXPECT_EQ(hex(r->bytes), std::string(64, '0')) << v;
    }
}

// The cases pin the order of checks: the first word, the word count, the other words, the checksum
// and last the 24-word rule. So "zzz" in front of six words is an unknown word, but behind them it
// is a count of 7.
TEST(Seed, ReaderErrorsInOrder) {
    auto repeat = [](const std::string& w, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
        return s;
    };
    const std::string count = "mnemonic has an invalid word count: ";
    const std::string must = ". Word count must be 12, 15, 18, 21, or 24";
    // Sixth word replaced.
    std::string sixth = kZeroPhrase;
    // Word 5, counted from zero as in the messages, starts at 5 * 8 = 40 and is 7 letters long.
    sixth.replace(5 * 8, 7, "abandan");
    // A 12-word phrase (valid checksum).
    const std::string twelve = repeat("abandon", 11) + " about";
    struct Case { std::string in, err; };
    // Twelve times "abandon" fails on its checksum, while the valid 12-word phrase gets as far as
    // the 24-word rule. The NUL case gives its length explicitly, because a plain literal would
    // end at the NUL.
    const std::vector<Case> cases = {
        {"", "seed words: " + count + "0" + must},
        {" \t\n\u3000", "seed words: " + count + "0" + must},
        {repeat("abandon", 23), "seed words: " + count + "23" + must},
        {"zzz " + kZeroPhrase.substr(8), "seed words: mnemonic contains an unknown word (word 0)"},
        {"zzz " + repeat("abandon", 6), "seed words: mnemonic contains an unknown word (word 0)"},  // before the count
        {repeat("abandon", 6) + " zzz", "seed words: " + count + "7" + must},
        {sixth, "seed words: mnemonic contains an unknown word (word 5)"},
        {kZeroPhrase.substr(0, kZeroPhrase.size() - 3) + "ab", "seed words: mnemonic contains an unknown word (word 23)"},
        {repeat("abandon", 24), "seed words: the mnemonic has an invalid checksum"},
        {repeat("abandon", 12), "seed words: the mnemonic has an invalid checksum"},
        {twelve, "a Ostrel seed is 24 words"},
        {repeat("zoo", 16) + " wrong", "seed words: " + count + "17" + must},  // "wrong" is a list word
        // Exact matches only: no prefixes, no full-width letters, no NUL padding.
        {"aban" + kZeroPhrase.substr(7), "seed words: mnemonic contains an unknown word (word 0)"},
        {"\xef\xbd\x81" "bandon" + kZeroPhrase.substr(7), "seed words: mnemonic contains an unknown word (word 0)"},
        {std::string("abandon\0", 8) + kZeroPhrase.substr(7), "seed words: mnemonic contains an unknown word (word 0)"},
        {"abandonabandon" + kZeroPhrase.substr(7), "seed words: mnemonic contains an unknown word (word 0)"},
    };
    for (const Case& c : cases) {
        auto r = ostrel::parse_seed_words(c.in);
        ASSERT_FALSE(r.ok()) << c.in;
        EXPECT_EQ(r.error().kind, ostrel::ErrorKind::Message);
        EXPECT_EQ(r.error().text, c.err) << c.in;
    }
}

}  // namespace
