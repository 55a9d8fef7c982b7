/*
 * Drives the app's seed phrase commands through call(), with ok() taking the good answer and err()
 * the error text. new_seed, restore_words and restore_shares each leave a seed pending in the App,
 * and check_words compares pairs of position and word with that seed. A failed restore must leave
 * the pending seed as it was, while lock clears it together with the session. Each test declares
 * its TempHome before its App, so the App is destroyed first.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// Splits on runs of white space, so extra spaces between words vanish here. A test that cares
// about the spacing has to look at the text itself.
std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Shifts only the bytes a to z, independent of the locale: 'd' is 100, and 100 - 97 + 65 gives 68,
// 'D'. Bytes of a multi-byte character stay as they are.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(Phrase, NewSeedReplacesThePendingSeed) {
    TempHome home;
    App app;
    const std::string first = ok(call(app, "new_seed")).get<std::string>();
    const std::string second = ok(call(app, "new_seed")).get<std::string>();
    EXPECT_NE(first, second);
    EXPECT_EQ(split_words(second).size(), 24u);
    // split_words would hide a doubled space, so the raw phrase is searched for one.
    EXPECT_EQ(second.find("  "), std::string::npos);
    // Only the second phrase is pending now.
    auto checks = [&](const std::string& words) {
        // Each pushed pair starts with a number, so the JSON library makes it an array such as
        // [0,"word"] and not an object member.
        nlohmann::json answers = nlohmann::json::array();
        auto w = split_words(words);
        for (std::size_t i = 0; i < w.size(); ++i) answers.push_back({i, w[i]});
        return ok(call(app, "check_words", {{"answers", answers}})).get<bool>();
    };
    EXPECT_TRUE(checks(second));
    EXPECT_FALSE(checks(first));
}

TEST(Phrase, CheckWordsRules) {
    TempHome home;
    App app;
    // The same empty list is an error without a pending seed and true with one, as the first case
    // below shows.
    EXPECT_EQ(err(call(app, "check_words", {{"answers", nlohmann::json::array()}})), "no new seed");
    const auto words = split_words(ok(call(app, "new_seed")).get<std::string>());
    const std::string w0 = words[0];
    const std::string w5 = words[5];
    struct Case {
        nlohmann::json answers;
        bool expected;
        const char* why;
    };
    // Positions run from 0 to 23, so 24 is the first one past the end and answers false, not an
    // error. Outer white space is trimmed, including U+3000, but a space inside a word counts. A
    // random phrase may hold the same word at 0 and 5, so that expectation is computed. The case
    // with two pairs puts the right one first, to show that checking goes on after a match.
    const Case cases[] = {
        {nlohmann::json::array(), true, "an empty list"},
        {{{0, w0}, {5, w5}}, true, "exact words"},
        {{{0, " " + upper_ascii(w0) + " "}}, true, "ASCII case and surrounding spaces"},
        {{{0, "\t" + w0 + "\u3000"}}, true, "Unicode white space around"},
        {{{0, w0.substr(0, 1) + " " + w0.substr(1)}}, false, "white space inside"},
        {{{0, w0 + "s"}}, false, "a longer word"},
        {{{0, w5}}, words[0] == words[5], "another position's word"},
        {{{24, w0}}, false, "index 24"},
        {{{5, w5}, {0, w0 + "x"}}, false, "the second pair fails"},
        {{{0, "\xC3\x84" + w0.substr(1)}}, false, "a non-ASCII letter"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok(call(app, "check_words", {{"answers", c.answers}})).get<bool>(), c.expected) << c.why;
    }
}

TEST(Phrase, RestoreByWordsAndBySharesGiveTheVaultsFingerprint) {
    TempHome home;
    App app;
    const SecretArray<32> entropy = fixed_entropy(7);
    open_test_session(app, entropy, fresh_state(entropy), "correct horse battery");
    const std::string fingerprint = ok(call(app, "session"))["fingerprint"].get<std::string>();
    const std::string words = ok(call(app, "reveal_words", {{"password", "correct horse battery"}})).get<std::string>();
    const auto shares = ok(call(app, "backup_shares", {{"password", "correct horse battery"}}));
    ASSERT_EQ(shares.size(), 3u);

    // Typed loosely: extra white space and capitals.
    EXPECT_EQ(ok(call(app, "restore_words", {{"words", "  " + upper_ascii(words) + "\n"}})).get<std::string>(),
              fingerprint);
    // Covers the three ways to choose two of three shares. The pair 2, 0 is given in descending
    // order, so the order of the shares must not matter.
    const std::pair<int, int> pairs[] = {{0, 1}, {2, 0}, {1, 2}};
    for (auto [a, b] : pairs) {
        EXPECT_EQ(ok(call(app, "restore_shares", {{"a", shares[a]}, {"b", shares[b]}})).get<std::string>(), fingerprint)
            << a << ',' << b;
    }
    // The restored entropy is pending: check_words checks against it.
    const auto w = split_words(words);
    // No new_seed ran in this test, so the pending seed can only come from a restore. The pairs
    // need not be in ascending order: 23, the last position, comes before 0.
    EXPECT_TRUE(ok(call(app, "check_words", {{"answers", {{23, w[23]}, {0, w[0]}}}})).get<bool>());
}

TEST(Phrase, FailedRestoreLeavesThePendingSeedAlone) {
    TempHome home;
    App app;
    const auto words = split_words(ok(call(app, "new_seed")).get<std::string>());
    // Holds all 24 pairs of the first seed, taken before any restore is tried, so the last check
    // notices a change at any position.
    nlohmann::json all = nlohmann::json::array();
    for (std::size_t i = 0; i < words.size(); ++i) all.push_back({i, words[i]});

    EXPECT_FALSE(err(call(app, "restore_words", {{"words", "abandon abandon"}})).empty());
    const SecretArray<32> entropy = fixed_entropy(1);
    open_test_session(app, entropy, fresh_state(entropy), "0123456789");
    const auto shares = ok(call(app, "backup_shares", {{"password", "0123456789"}}));
    // The same share given twice does not count as two shares.
    EXPECT_FALSE(err(call(app, "restore_shares", {{"a", shares[0]}, {"b", shares[0]}})).empty());
    EXPECT_FALSE(err(call(app, "restore_shares", {{"a", "9 abandon"}, {"b", shares[0]}})).empty());
    EXPECT_TRUE(ok(call(app, "check_words", {{"answers", all}})).get<bool>());
}

TEST(Phrase, LockClearsSessionAndPendingSeed) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    const SecretArray<32> entropy = fixed_entropy(3);
    open_test_session(app, entropy, fresh_state(entropy), "0123456789");
    // The session was opened directly and no vault was created, so status reports an unlocked
    // vault with no file: the two flags are independent.
    EXPECT_EQ(ok(call(app, "status")).dump(), R"({"exists":false,"unlocked":true})");
    EXPECT_TRUE(ok(call(app, "lock")).is_null());
    // Looks at the App's own fields as well as the answers, so a command that merely refuses to
    // answer would not be enough to pass.
    EXPECT_EQ(app.session, nullptr);
    EXPECT_FALSE(app.pending_seed.has_value());
    EXPECT_EQ(err(call(app, "session")), "the vault is locked");
    EXPECT_EQ(err(call(app, "check_words", {{"answers", nlohmann::json::array()}})), "no new seed");
    EXPECT_EQ(ok(call(app, "status")).dump(), R"({"exists":false,"unlocked":false})");
}

}  // namespace
}  // namespace ostrel
