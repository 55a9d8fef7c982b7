/*
 * Checks how an open session is turned into the view that the page receives: fingerprint text,
 * counters, network name and key order. The view has two JSON forms, the session command's text in
 * declared order and session_view_value with sorted keys, and each is tested by itself. States are
 * built in memory from fixed entropy and altered field by field, so the expected numbers can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"
#include "views.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

std::vector<std::string> keys_in_text_order(const std::string& json_text) {
    std::vector<std::string> keys;
    // ordered_json keeps the order of the text; the plain json type would sort the keys and hide a
    // wrong order.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(json_text);
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(SessionView, FingerprintText) {
    Bytes32 id{};
    const std::uint8_t head[8] = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70, 0x81};
    std::copy(std::begin(head), std::end(head), id.begin());
    // The fingerprint covers the first eight bytes, so this ninth one must not show up in the
    // text.
    id[8] = 0xff;
    EXPECT_EQ(fingerprint_text(id), "1A2B-3C4D-5E6F-7081");
    EXPECT_EQ(fingerprint_text(Bytes32{}), "0000-0000-0000-0000");
}

TEST(SessionView, NewVaultAnswerInDeclaredOrder) {
    TempHome home;
    App app;
    const SecretArray<32> entropy = fixed_entropy(9);
    open_test_session(app, entropy, fresh_state(entropy), "0123456789");
    PagelessHost host;
    auto r = dispatch_command(app, host, "session", nlohmann::json::object());
    ASSERT_TRUE(r && r->ok);
    EXPECT_EQ(keys_in_text_order(r->value),
              (std::vector<std::string>{"label", "river", "mode", "nonce", "chain_left", "keys_left", "epoch",
                                        "identity", "fingerprint", "chain_id", "chain_name", "pending", "v1",
                                        "chain_len", "keys_total", "created", "backup_at"}));
    // The first space has to be the one inside "Test vault", four characters in. A space after the
    // opening brace or the first colon would be found earlier.
    EXPECT_EQ(r->value.find(' '), r->value.find("Test vault") + 4) << "compact apart from the label";
    auto v = nlohmann::json::parse(r->value);
    EXPECT_EQ(v["nonce"], 0);
    EXPECT_EQ(v["epoch"], 0);
    EXPECT_EQ(v["chain_len"], 2048);
    EXPECT_EQ(v["chain_left"], 2048);
    EXPECT_EQ(v["keys_total"], 1024);
    EXPECT_EQ(v["keys_left"], 1024);
    EXPECT_EQ(v["river"], "");
    EXPECT_EQ(v["pending"], "");
    EXPECT_EQ(v["v1"], false);
    EXPECT_EQ(v["backup_at"], 0);
    EXPECT_EQ(v["chain_name"], "Robinhood Chain");
    const std::string identity = v["identity"];
    EXPECT_TRUE(std::regex_match(identity, std::regex("0x[0-9a-f]{64}"))) << identity;
    const std::string fp = v["fingerprint"];
    EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}"))) << fp;
    std::string expected_fp;
    // Rebuilds the fingerprint from the identity: skip "0x", take 16 digits, upper-case them and
    // put a dash before digits 4, 8 and 12.
    for (int i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0) expected_fp += '-';
        expected_fp += static_cast<char>(std::toupper(static_cast<unsigned char>(identity[2 + i])));
    }
    EXPECT_EQ(fp, expected_fp);
}

TEST(SessionView, ValueHasSortedKeys) {
    SessionView view;
    // Forty characters reach just past the third key, enough to show sorted order: "chain_left"
    // precedes "chain_len" because e, f sort before e, n.
    EXPECT_EQ(session_view_value(view).dump().substr(0, 40), R"({"backup_at":0,"chain_id":0,"chain_left")");
    std::vector<std::string> keys;
    const nlohmann::json value = session_view_value(view);
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The same 17 keys as in the declared-order list, so a field added to one form has to be added
    // to the other.
    EXPECT_EQ(keys.size(), 17u);
}

TEST(SessionView, CountersDoNotWrapAndTreeSizeTakesTheExponentModulo32) {
    const SecretArray<32> entropy = fixed_entropy(2);
    struct Case {
        std::uint8_t height;
        std::uint32_t next_leaf, chain_len, chain_used;
        std::uint32_t keys_total, keys_left, chain_left;
    };
    // keys_total is 2^(height mod 32), as shifting a 32-bit value by 32 or more is undefined.
    // Height 33 gives 2^1 = 2, and one used leaf leaves 1. In the second row 2000 leaves of 1024
    // and 11 steps of 10 are used, and both remainders stop at 0 instead of wrapping.
    const Case cases[] = {
        {10, 3, 2048, 5, 1024, 1021, 2043},
        {10, 2000, 10, 11, 1024, 0, 0},
        {0, 0, 0, 0, 1, 1, 0},
        {32, 0, 1, 0, 1, 1, 1},
        {33, 1, 1, 1, 2, 1, 0},
        {31, 0, 0, 0, 0x80000000u, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        RiverState st = fresh_state(entropy);
        st.wots_height = c.height;
        st.next_leaf = c.next_leaf;
        st.chain_len = c.chain_len;
        st.chain_used = c.chain_used;
        auto s = open_session(entropy, st, "0123456789", 0, false);
        SessionView v = session_view(*s);
        EXPECT_EQ(v.keys_total, c.keys_total) << int(c.height);
        EXPECT_EQ(v.keys_left, c.keys_left) << int(c.height);
        EXPECT_EQ(v.chain_left, c.chain_left) << int(c.height);
    }
}

TEST(SessionView, UnknownNetworkKeepsItsId) {
    const SecretArray<32> entropy = fixed_entropy(4);
    RiverState st = fresh_state(entropy);
    // create refuses network 5, but a stored state may still hold it; the view has to show such a
    // vault, not fail.
    st.chain_id = 5;
    auto s = open_session(entropy, st, "0123456789", 1, true);
    SessionView v = session_view(*s);
    EXPECT_EQ(v.chain_name, "unknown network");
    EXPECT_EQ(v.chain_id, 5u);
    EXPECT_TRUE(v.v1);
}

}  // namespace
}  // namespace ostrel
