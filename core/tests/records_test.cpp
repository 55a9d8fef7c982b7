/*
 * Tests how a signed action and the user's edits change the saved RiverState. record_signed_action
 * puts the action at the front of the history and, for an allowance or a revocation, also updates
 * the agent list. The contact and agent-name functions edit the same state directly, and
 * trim_history_to_fit shortens it to a serialized size. Small builders make the signed actions, so
 * a test usually states just the nonce and the field it is about.
 */
#include "records.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// An envelope with the members recording reads.
SignedAction make_signed(std::uint64_t nonce, Action action, std::uint8_t kind, std::string mode,
                         std::string description) {
    // Members not set here keep their defaults, so a test that depends on another one must fill it
    // in itself.
    SignedAction s;
    s.nonce = nonce;
    s.action = std::move(action);
    s.kind = kind;
    s.mode = std::move(mode);
    s.description = std::move(description);
    return s;
}
using Signed = SignedAction;

// Mixed case on purpose: the records must hold the lower-case form, and lookups must match either.
const std::string kAgent = "0xAAaa000000000000000000000000000000000001";
const std::string kToken = "0xBBbb000000000000000000000000000000000002";

Signed transfer(std::uint64_t nonce, std::string to = "0x00000000000000000000000000000000000000Ff") {
    return make_signed(nonce, Transfer{"0x0000000000000000000000000000000000000000", std::move(to), 5}, 1, "fast",
                       "Send " + std::to_string(nonce));
}

// The total cap is three times the daily one. u128 arithmetic wraps without a warning, so daily
// must not exceed a third of the largest u128.
Signed allowance(std::uint64_t nonce, std::string agent = kAgent, u128 daily = 10) {
    SetAllowance a{std::move(agent), kToken, daily, daily * 3, 99, "0xCCcc000000000000000000000000000000000003"};
    return make_signed(nonce, a, 2, "strict", "Allow");
}

Signed revoke(std::uint64_t nonce, std::string agent = kAgent) {
    return make_signed(nonce, Revoke{std::move(agent)}, 3, "nist", "Revoke");
}

TEST(Records, HistoryOrderReplacementAndCap) {
    RiverState s;
    record_signed_action(s, transfer(1), 100);
    record_signed_action(s, transfer(2, "0xABCDEF0000000000000000000000000000000000"), 200);
    ASSERT_EQ(s.history.size(), 2u);
    // Newest first: the second action recorded is at index 0.
    EXPECT_EQ(s.history[0].nonce, 2u);
    EXPECT_EQ(s.history[0].at, 200u);
    EXPECT_EQ(s.history[0].to, "0xabcdef0000000000000000000000000000000000");
    EXPECT_EQ(s.history[0].kind, 1);
    EXPECT_EQ(s.history[0].mode, "fast");
    EXPECT_EQ(s.history[0].tx, "");
    EXPECT_FALSE(s.history[0].ok.has_value());

    // Fills in an outcome by hand, so the replacement below can be seen to drop it and not carry
    // it over to the new action.
    s.history[1].tx = "0xdone";
    s.history[1].ok = true;
    record_signed_action(s, revoke(1), 300);  // same nonce: replaces, no `to`
    // Still two entries: the old nonce 1 was removed from the back and the new one placed in
    // front, which moves nonce 2 to index 1.
    ASSERT_EQ(s.history.size(), 2u);
    EXPECT_EQ(s.history[0].nonce, 1u);
    EXPECT_EQ(s.history[0].to, "");
    EXPECT_EQ(s.history[0].tx, "");
    EXPECT_EQ(s.history[1].nonce, 2u);

    RiverState full;
    // One action more than the 120 the history keeps, so nonce 1, the oldest, drops off the end.
    for (std::uint64_t n = 1; n <= 121; ++n) record_signed_action(full, transfer(n), n);
    ASSERT_EQ(full.history.size(), 120u);
    EXPECT_EQ(full.history.front().nonce, 121u);
    EXPECT_EQ(full.history.back().nonce, 2u);
}

TEST(Records, DescriptionCutAtCharacters) {
    RiverState s;
    Signed t = transfer(1);
    // The euro sign takes three bytes, so the first 200 characters are 202 bytes long. A cut at
    // 200 bytes would leave a broken UTF-8 sequence.
    t.description = std::string(199, 'a') + "\xE2\x82\xAC" + std::string(50, 'b');  // euro sign is character 200
    record_signed_action(s, t, 1);
    EXPECT_EQ(s.history[0].text, std::string(199, 'a') + "\xE2\x82\xAC");
    t.description.clear();
    for (int k = 0; k < 250; ++k) t.description += "\xC3\xA9";
    record_signed_action(s, t, 1);
    // 200 characters of two bytes each. Nonce 1 is used again, so the entry at index 0 was
    // replaced, not joined by a second.
    EXPECT_EQ(s.history[0].text.size(), 400u);
}

TEST(Records, AllowanceRecordsAndRevocation) {
    RiverState s;
    record_signed_action(s, allowance(4), 10);
    ASSERT_EQ(s.agents.size(), 1u);
    // This reference points into the vector, so it must not be used after the next recorded
    // allowance, which inserts into and may reallocate it.
    const AgentRec& a = s.agents[0];
    EXPECT_EQ(a.address, "0xaaaa000000000000000000000000000000000001");
    EXPECT_EQ(a.token, "0xbbbb000000000000000000000000000000000002");
    EXPECT_EQ(a.recipient, "0xcccc000000000000000000000000000000000003");
    // Caps are kept as decimal strings, which can hold the full 128-bit range: daily 10, total 10
    // * 3 = 30.
    EXPECT_EQ(a.daily_cap, "10");
    EXPECT_EQ(a.total_cap, "30");
    EXPECT_EQ(a.expiry, 99u);
    EXPECT_EQ(a.nonce, 4u);
    EXPECT_EQ(a.status, "signed");
    EXPECT_EQ(a.synced, 0u);

    // A second agent goes in front; re-signing the first (other letter case)
    // keeps its name, moves it to the front and forgets what a status said.
    record_signed_action(s, allowance(5, "0x0000000000000000000000000000000000000009"), 11);
    // The newer agent is at index 0, so index 1 is the first one. These values stand in for an
    // edited name and a status reply.
    s.agents[1].name = "bot";
    s.agents[1].left_today = "1";
    s.agents[1].left_total = "2";
    s.agents[1].synced = 77;
    s.agents[1].status = "active";
    // 2^128 - 1 is divisible by 3, so three times big is exactly the largest u128 and the total
    // cap is tested at its limit without wrapping.
    const u128 big = ~u128{0} / 3;
    record_signed_action(s, allowance(6, "0xaaaa000000000000000000000000000000000001", big), 12);
    ASSERT_EQ(s.agents.size(), 2u);
    EXPECT_EQ(s.agents[0].name, "bot");
    EXPECT_EQ(s.agents[0].status, "signed");
    EXPECT_EQ(s.agents[0].daily_cap, "113427455640312821154458202477256070485");
    EXPECT_EQ(s.agents[0].total_cap, "340282366920938463463374607431768211455");
    EXPECT_FALSE(s.agents[0].left_today.has_value());
    EXPECT_FALSE(s.agents[0].left_total.has_value());
    EXPECT_EQ(s.agents[0].synced, 0u);

    // Revoking stays in place; an unknown agent changes only the history.
    record_signed_action(s, revoke(7, "0x0000000000000000000000000000000000000009"), 13);
    // Re-signing moved the first agent to the front, so the one ending in 09 is now at index 1.
    // Revoking changes its status and nonce but not its place.
    EXPECT_EQ(s.agents[1].status, "revoking");
    EXPECT_EQ(s.agents[1].nonce, 7u);
    const auto agents_before = s.agents;
    record_signed_action(s, revoke(8, "0x0000000000000000000000000000000000000123"), 14);
    EXPECT_EQ(s.agents, agents_before);
    // Nonces 4 to 8, all different, so nothing was replaced, and the revocation of the unknown
    // agent is counted as well.
    EXPECT_EQ(s.history.size(), 5u);

    RiverState many;
    // Nonces run from 0 to 40, and 40 agents are kept, so nonce 0 is the one that goes.
    for (int k = 0; k < 41; ++k) {
        char addr[43];
        // 43 bytes hold "0x", 40 zero-padded digits and the terminating null.
        std::snprintf(addr, sizeof addr, "0x%040d", k);
        record_signed_action(many, allowance(static_cast<std::uint64_t>(k), addr), 1);
    }
    ASSERT_EQ(many.agents.size(), 40u);
    EXPECT_EQ(many.agents.front().nonce, 40u);
    EXPECT_EQ(many.agents.back().nonce, 1u);  // the first agent fell off the end
}

TEST(Records, CleanDisplayName) {
    // The literals are split after hex escapes because an escape takes all hex digits that follow:
    // "\x01b" would be the single byte 0x1B. The steps are trim, drop control characters, then cut
    // to 40 characters.
    const std::pair<std::string, std::string> cases[] = {
        {"  Alice \t", "Alice"},
        {"a\x01" "b\x7f" "c\xC2\x80" "d\xC2\x9F" "e", "abcde"},
        {"\x01 a \x01", " a "},               // trimming comes first
        {"\xC2\x85 x \xC2\x85", "x"},         // NEL is white space at the ends
        {"x\xC2\xA0y", "x\xC2\xA0y"},         // no-break space inside is kept
        {std::string(50, 'n'), std::string(40, 'n')},
        {"\xE3\x80\x80", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_display_name(in), out) << in;
    std::string accents, forty;
    for (int k = 0; k < 45; ++k) accents += "\xC3\xA9";
    for (int k = 0; k < 40; ++k) forty += "\xC3\xA9";
    // 45 two-byte letters shrink to 40 letters, which are 80 bytes: the limit counts characters.
    EXPECT_EQ(clean_display_name(accents), forty);
}

TEST(Records, ContactsSaveRenameOrderAndLimit) {
    RiverState s;
    ASSERT_TRUE(save_contact(s, "Bob", " 0x00000000000000000000000000000000000000B0\n").ok());
    ASSERT_TRUE(save_contact(s, "alice", "00000000000000000000000000000000000000A0").ok());
    ASSERT_EQ(s.contacts.size(), 2u);
    EXPECT_EQ(s.contacts[0].name, "alice");
    // The address is trimmed and lowered but otherwise kept as typed, so a missing "0x" stays
    // missing.
    EXPECT_EQ(s.contacts[0].address, "00000000000000000000000000000000000000a0");  // no prefix added
    EXPECT_EQ(s.contacts[1].address, "0x00000000000000000000000000000000000000b0");

    // Unicode names sort by their lowered bytes; equal lowered names keep order.
    ASSERT_TRUE(save_contact(s, "\xC3\x89milie", "0x00000000000000000000000000000000000000c0").ok());
    ASSERT_TRUE(save_contact(s, "Zed", "0x00000000000000000000000000000000000000d0").ok());
    ASSERT_TRUE(save_contact(s, "BOB", "0x00000000000000000000000000000000000000e0").ok());
    std::vector<std::string> names;
    for (const auto& c : s.contacts) names.push_back(c.name);
    // "Bob" and "BOB" are equal once lowered and stay in the order they were saved. The accented
    // name starts with byte 0xC3, above "z" at 0x7A, so it comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Bob", "BOB", "Zed", "\xC3\x89milie"}));
    EXPECT_TRUE(contact_name_order("\xC3\x89milie", "\xC3\xA9mily"));
    EXPECT_TRUE(contact_name_order("ab", "abc"));
    // Names that are equal once lowered are not before one another, as a strict ordering for
    // sorting requires.
    EXPECT_FALSE(contact_name_order("ABC", "abc"));

    // Renaming by a known address in other case keeps the stored address.
    ASSERT_TRUE(save_contact(s, "Aaron", "0x00000000000000000000000000000000000000B0").ok());
    EXPECT_EQ(s.contacts[0].name, "Aaron");
    EXPECT_EQ(s.contacts[0].address, "0x00000000000000000000000000000000000000b0");

    const RiverState before = s;
    // The name is not empty as typed, but after trimming and dropping control characters nothing
    // is left.
    EXPECT_EQ(save_contact(s, " \x01\t\x02 ", "0x00000000000000000000000000000000000000f0").error().text,
              "give the contact a name");
    EXPECT_EQ(save_contact(s, "x", "0x1234").error().text, "an address is 20 bytes");
    EXPECT_FALSE(save_contact(s, "x", "0xzz00000000000000000000000000000000000000").ok());
    // A refused save must leave the state untouched, so the input has to be checked before
    // anything is written.
    EXPECT_EQ(s, before);

    RiverState book;
    for (int k = 0; k < 100; ++k) {
        char addr[43];
        std::snprintf(addr, sizeof addr, "0x%040d", k);
        ASSERT_TRUE(save_contact(book, "c" + std::to_string(k), addr).ok());
    }
    // The limit applies to new addresses only. The rename below uses the address made for k = 7,
    // so it succeeds even with the book full.
    auto over = save_contact(book, "new", "0x00000000000000000000000000000000000000ff");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, "the address book holds 100 contacts; remove one first");
    EXPECT_TRUE(save_contact(book, "renamed", "0x0000000000000000000000000000000000000007").ok());
    EXPECT_EQ(book.contacts.size(), 100u);
}

TEST(Records, RemoveContactAndNameAgents) {
    RiverState s;
    // The short addresses are set directly, past save_contact, which would refuse them. Removal
    // compares trimmed text without regard to case and takes out each match, so both "0xab" and
    // "0xAB" go, while "ab" without the prefix stays.
    s.contacts = {{"a", "0xab"}, {"b", "0xcd"}, {"c", "0xAB"}, {"d", "ab"}};
    remove_contact(s, " 0xAb ");
    ASSERT_EQ(s.contacts.size(), 2u);
    EXPECT_EQ(s.contacts[0].name, "b");
    EXPECT_EQ(s.contacts[1].name, "d");
    remove_contact(s, "0xnothere");
    EXPECT_EQ(s.contacts.size(), 2u);

    record_signed_action(s, allowance(1), 1);
    // Unlike remove_contact, this lookup does not trim the address, so the leading space alone
    // makes it fail.
    EXPECT_EQ(set_agent_name(s.agents, " " + kAgent, "x").error().text, "no such agent in this vault");
    ASSERT_TRUE(set_agent_name(s.agents, "0xAAAA000000000000000000000000000000000001", "  Pay\x01 bot ").ok());
    EXPECT_EQ(s.agents[0].name, "Pay bot");
    // An agent's name may be cleared: it cleans to nothing and is accepted, where save_contact
    // would refuse it.
    ASSERT_TRUE(set_agent_name(s.agents, kAgent, "\x01").ok());
    EXPECT_EQ(s.agents[0].name, "");
}

TEST(Records, TrimHistoryToFit) {
    RiverState s;
    s.label = "v";
    for (std::uint64_t n = 1; n <= 30; ++n) record_signed_action(s, transfer(n), n);
    const std::size_t full = serialize_river_state(s).value().size();

    RiverState same = s;
    // Trimming counts two bytes on top of the serialized size. A limit of full + 2 therefore just
    // fits and keeps all 30 entries, while full + 1 costs one.
    trim_history_to_fit(same, full + 2);
    EXPECT_EQ(same.history.size(), 30u);
    trim_history_to_fit(same, full + 1);
    ASSERT_EQ(same.history.size(), 29u);
    EXPECT_EQ(same.history.back().nonce, 2u);  // the oldest went first
    EXPECT_LE(serialize_river_state(same).value().size() + 2, full + 1);

    // With a limit this small no entry can stay; the call must empty the history and return, not
    // loop on once there is nothing left to remove.
    trim_history_to_fit(s, 10);
    EXPECT_TRUE(s.history.empty());
}

}  // namespace
}  // namespace ostrel
