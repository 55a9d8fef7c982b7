/*
 * Exercises the commands that give out seed material once the password is typed again. Each test
 * opens a session on fixed entropy in a temporary home and talks to it through the command
 * interface, so answers can be compared between calls.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

constexpr const char* kPassword = "Tr0ub4dor&3";

// Runs of whitespace vanish in the split, so double spaces need the separate check made on the
// shares.
std::vector<std::string> tokens(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(Backup, PasswordMustMatchExactly) {
    TempHome home;
    App app;
    const SecretArray<32> entropy = fixed_entropy(5);
    open_test_session(app, entropy, fresh_state(entropy), kPassword);
    // Each entry differs by one small slip, or is empty, so trimming, ignoring case or comparing
    // only a prefix would let one through.
    const std::string near_misses[] = {"Tr0ub4dor&3 ", " Tr0ub4dor&3", "tr0ub4dor&3", "Tr0ub4dor&", "", "Tr0ub4dor&4"};
    for (const std::string& typed : near_misses) {
        EXPECT_EQ(err(call(app, "backup_shares", {{"password", typed}})), "wrong password") << '"' << typed << '"';
        EXPECT_EQ(err(call(app, "reveal_words", {{"password", typed}})), "wrong password") << '"' << typed << '"';
    }
}

TEST(Backup, SharesAreFreshEachTimeAndWordsStay) {
    TempHome home;
    App app;
    const SecretArray<32> entropy = fixed_entropy(6);
    open_test_session(app, entropy, fresh_state(entropy), kPassword);
    const auto first = ok(call(app, "backup_shares", {{"password", kPassword}}));
    const auto second = ok(call(app, "backup_shares", {{"password", kPassword}}));
    ASSERT_EQ(first.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto t = tokens(first[i]);
        // The share's number, 1 to 3, followed by 24 more tokens.
        ASSERT_EQ(t.size(), 25u);
        EXPECT_EQ(t[0], std::to_string(i + 1));
        EXPECT_EQ(first[i].get<std::string>().find("  "), std::string::npos);
        EXPECT_NE(first[i], second[i]);
    }
    const std::string words = ok(call(app, "reveal_words", {{"password", kPassword}}));
    EXPECT_EQ(tokens(words).size(), 24u);
    EXPECT_EQ(ok(call(app, "reveal_words", {{"password", kPassword}})), words);

    // Two shares of one call give the vault back; shares of two calls do not.
    const std::string fingerprint = ok(call(app, "session"))["fingerprint"];
    // Shares 3 and 1, so neither order nor adjacency may matter.
    EXPECT_EQ(ok(call(app, "restore_shares", {{"a", second[2]}, {"b", second[0]}})), fingerprint);
    auto mixed = call(app, "restore_shares", {{"a", first[0]}, {"b", second[1]}});
    // Mixed shares may be refused or may yield another vault; both outcomes are accepted, as long
    // as it is not this one.
    if (mixed.ok) {
        EXPECT_NE(mixed.value, fingerprint);
    }
}

}  // namespace
}  // namespace ostrel
