/*
 * Tests the contacts, agents and history that the records command shows for an open vault. An edit
 * changes the session's state, saves the vault file and answers with the new view; if the save
 * fails, the state goes back to what it was. A vault in the old format can still be read but
 * refuses edits. The list of chains is answered without any vault.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// The digits are all letters, so upper() changes every one of them and the tests can tell whether
// letter case matters.
const std::string kAnn = "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kBob = "0xbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kPaid = "0xcccccccccccccccccccccccccccccccccccccccc";
const std::string kAgent = "0xdddddddddddddddddddddddddddddddddddddddd";

// Starts at index 2 to keep the "0x" prefix in lower case: "0xbb" becomes "0xBB". The cast to
// unsigned char is needed because toupper is undefined for negative values other than EOF.
std::string upper(std::string s) {
    for (std::size_t i = 2; i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

TEST(Records, ChangesAreSavedAndRolledBack) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Book"}}));
    EXPECT_EQ(ok(call(app, "records")).dump(), R"({"agents":[],"contacts":[],"history":[],"v1":false})");

    auto view = ok(call(app, "contact_save", {{"name", "Bob"}, {"address", kBob}}));
    view = ok(call(app, "contact_save", {{"name", "Ann"}, {"address", kAnn}}));
    ASSERT_EQ(view["contacts"].size(), 2u);
    // Bob was saved first, yet Ann must come at index 0, so the view does not follow the order of
    // saving.
    EXPECT_EQ(view["contacts"][0].dump(), R"({"address":")" + kAnn + R"(","name":"Ann"})");
    // The same address in other letter case renames the entry.
    view = ok(call(app, "contact_save", {{"name", "Zed"}, {"address", upper(kBob)}}));
    // Still two entries: the upper-case address matched Bob's instead of adding a third contact.
    ASSERT_EQ(view["contacts"].size(), 2u);
    EXPECT_EQ(view["contacts"][1]["name"], "Zed");
    EXPECT_FALSE(err(call(app, "contact_save", {{"name", "   "}, {"address", kPaid}})).empty());
    EXPECT_FALSE(err(call(app, "contact_save", {{"name", "Bad"}, {"address", "0x12"}})).empty());

    // Removing an unknown address changes nothing and still saves.
    const std::string before = read_bytes(home.river());
    EXPECT_EQ(ok(call(app, "contact_remove", {{"address", kPaid}})), view);
    // The view is unchanged, so a difference in the file's bytes is what shows that a save took
    // place.
    EXPECT_NE(read_bytes(home.river()), before);

    EXPECT_EQ(err(call(app, "agent_name", {{"address", kAgent}, {"name", "Bot"}})), "no such agent in this vault");

    // A failed save puts the book back.
    app.save_fault = SaveFault::Rename;
    EXPECT_FALSE(err(call(app, "contact_remove", {{"address", kAnn}})).empty());
    // The view comes from the session in memory, so this proves the removal was undone there; the
    // unlock below checks the file.
    EXPECT_EQ(ok(call(app, "records"))["contacts"], view["contacts"]);

    // And all of it is in the file.
    ok(call(app, "lock"));
    // lock drops the session, so these contacts can only come from the file. Ann must still be
    // among them, since her removal was never saved.
    ok(call(app, "unlock", {{"password", "0123456789"}}));
    EXPECT_EQ(ok(call(app, "records"))["contacts"], view["contacts"]);
}

TEST(Records, ViewEntriesAndKnownAddresses) {
    TempHome home;
    App app;
    EXPECT_EQ(err(call(app, "records")), "the vault is locked");
    EXPECT_EQ(err(call(app, "known_address", {{"address", kAnn}})), "the vault is locked");
    EXPECT_EQ(err(call(app, "contact_save", {{"name", "x"}, {"address", kAnn}})), "the vault is locked");
    const SecretArray<32> entropy = fixed_entropy(8);
    // The state is built by hand and opened directly, with fields left unset on purpose so that
    // the view's handling of them shows.
    RiverState st = fresh_state(entropy);
    st.contacts.push_back({"Ann", kAnn});
    HistRec paid;
    paid.nonce = 3;
    paid.at = 5;
    paid.kind = 1;
    paid.text = "send";
    paid.mode = "fast";
    paid.to = kPaid;
    paid.ok = true;
    HistRec other;
    other.nonce = 2;
    other.kind = 2;
    other.mode = "nist";
    other.tx = "0x01";
    st.history = {paid, other};
    AgentRec agent;
    agent.address = kAgent;
    agent.token = "t";
    agent.daily_cap = "1";
    agent.total_cap = "2";
    agent.recipient = kAnn;
    agent.status = "signed";
    agent.nonce = 2;
    st.agents.push_back(agent);
    // The last argument opens the session as an old-format vault, which the view reports as v1 and
    // which makes the edits below fail.
    open_test_session(app, entropy, st, "0123456789", 0, true);

    auto view = ok(call(app, "records"));
    EXPECT_EQ(view["v1"], true);
    EXPECT_EQ(view["history"][0].dump(),
              R"({"at":5,"kind":1,"mode":"fast","nonce":3,"ok":true,"text":"send","to":")" + kPaid + R"("})");
    // An empty to or tx is left out of an entry, but an ok that was not set stays as null, so an
    // unknown outcome differs from a failed one.
    EXPECT_EQ(view["history"][1].dump(), R"({"at":0,"kind":2,"mode":"nist","nonce":2,"ok":null,"text":"","tx":"0x01"})");
    // An agent keeps all its keys: what was not set shows as null, 0 or an empty text.
    EXPECT_EQ(view["agents"][0].dump(),
              R"({"address":")" + kAgent + R"(","daily_cap":"1","expiry":0,"left_today":null,"left_total":null,"name":"","nonce":2,"recipient":")" +
                  kAnn + R"(","status":"signed","synced":0,"token":"t","total_cap":"2"})");

    // An address is known if it is a contact or was paid in the history, whatever its letter case
    // and outer white space. The "0x" prefix is required, and being one of the vault's agents is
    // not enough.
    const std::pair<std::string, bool> known[] = {
        {"  " + upper(kAnn) + "\t", true}, {kPaid, true}, {upper(kPaid), true}, {kPaid.substr(2), false},
        {kAgent, false}, {kBob, false}};
    for (const auto& [address, expected] : known)
        EXPECT_EQ(ok(call(app, "known_address", {{"address", address}})), expected) << address;

    const char* old = "this vault file is from before v0.2.0: upgrade it in Settings to keep contacts and agent names";
    // The contact and the agent named in the last two calls exist, so the refusal comes from the
    // file's format and not from a failed lookup.
    EXPECT_EQ(err(call(app, "contact_save", {{"name", "x"}, {"address", kBob}})), old);
    EXPECT_EQ(err(call(app, "contact_remove", {{"address", kAnn}})), old);
    EXPECT_EQ(err(call(app, "agent_name", {{"address", kAgent}, {"name", "x"}})), old);
}

TEST(Records, ChainsNeedNoVault) {
    TempHome home;
    App app;
    auto list = ok(call(app, "chains"));
    ASSERT_EQ(list.size(), 7u);
    std::vector<std::uint64_t> ids;
    for (const auto& n : list) {
        ids.push_back(n["id"]);
        EXPECT_FALSE(n["assets"].empty());
        // With start position 0, rfind can match only at the very beginning, so this is a prefix
        // test.
        EXPECT_EQ(n["explorer"].get<std::string>().rfind("https://", 0), 0u);
    }
    // Sorted first, so the test fixes which chains are listed but not their order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 10, 56, 137, 4663, 8453, 42161}));
    // Object keys are written in alphabetical order, so this fails if a chain gains a key that
    // sorts before "assets"; the next line does the same for an asset and "address".
    EXPECT_EQ(list[0].dump().substr(0, 11), R"({"assets":[)");
    EXPECT_EQ(list[0]["assets"][0].dump().substr(0, 12), R"({"address":")");
}

}  // namespace
}  // namespace ostrel
