/*
 * Checks the JSON writer and reader of RiverState against each other and against exact text. Write
 * tests build states in memory from minimal() and compare the bytes that text_of returns, so
 * member order and the choice between omitting a member and writing null are pinned. Read tests
 * feed hand-made JSON from base_without, which keeps them independent of the writer, and look at
 * defaults, refusals and the start of error messages. The last test damages a written state byte
 * by byte and requires that whatever still reads can be written and read again unchanged.
 */
#include "river_state.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

const char kEntropy[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Leaves the three lists, backup_at and the remaining scalars at their defaults. The write tests
// rely on that, so a value set here changes the exact text they expect.
RiverState minimal() {
    RiverState s;
    s.label = "My vault";
    s.entropy = kEntropy;
    s.chain_len = 2048;
    s.wots_height = 10;
    s.chain_id = 1;
    s.created = 1700000000;
    return s;
}

// EXPECT_TRUE is used because ASSERT macros need a void function. A failed write is recorded and
// gives an empty string, which the reader refuses, so callers that read it back fail too.
std::string text_of(const RiverState& s) {
    auto r = serialize_river_state(s);
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::string(r->data(), r->size()) : std::string();
}

// Only the empty lists and a zero backup_at disappear from the text. Scalars stay even when zero
// or empty, as river, mode and pending show, because most of them are required on reading.
TEST(RiverStateWrite, MinimalStateOmitsEmptyListsAndBackup) {
    EXPECT_EQ(text_of(minimal()),
              std::string(R"({"label":"My vault","entropy":")") + kEntropy +
                  R"(","river":"","mode":0,"chain_len":2048,"wots_height":10,"nonce":0,"chain_used":0,)"
                  R"("next_leaf":0,"epoch":0,"pending":"","chain_id":1,"created":1700000000})");
}

TEST(RiverStateWrite, FullStateExactBytesAndRoundTrip) {
    RiverState s = minimal();
    s.label = "q\"b\\s\b\t\n\f\r\x01\x1f\x7f\xC3\xA9";
    s.river = "0xabc";
    s.mode = 2;
    // The largest 64-bit value, 2^64 - 1. It would lose its last digits if it passed through a
    // double, which is exact only up to 2^53.
    s.nonce = 18446744073709551615ull;
    s.chain_used = 4294967295u;
    s.next_leaf = 3;
    s.epoch = 1;
    s.pending = "mode:1";
    // The bare record leaves its optional values unset and the full one sets them. Agents write
    // each member either way: an unset optional becomes null, an empty name "" and synced 0.
    AgentRec bare;
    bare.address = "0xa";
    bare.token = "0xt";
    bare.daily_cap = "1";
    bare.total_cap = "2";
    bare.recipient = "0xr";
    bare.status = "active";
    AgentRec full = bare;
    full.name = "bot";
    full.expiry = 5;
    full.nonce = 7;
    full.left_today = "0";
    full.left_total = "9";
    full.synced = 11;
    s.agents = {bare, full};
    HistRec h1{4, 100, 1, "Send", "fast", "0xto", "0xtx", true};
    // With empty to and tx, both members are left out of a history record, unlike an agent's empty
    // name. An unset ok is still written, as null, which keeps it distinct from the false in h3.
    HistRec h2{3, 90, 5, "Mode", "nist", "", "", std::nullopt};
    HistRec h3{2, 80, 2, "Allow", "strict", "", "", false};
    s.history = {h1, h2, h3};
    s.contacts = {{"alice", "0x01"}};
    s.backup_at = 42;

    // Raw literals hold the backslashes exactly as they appear in the JSON. The bytes 0x7f, 0xC3
    // and 0xA9 need an ordinary literal in between, since a raw one would not turn \x7f into a
    // byte.
    const std::string expected =
        R"({"label":"q\"b\\s\b\t\n\f\r\u0001\u001f)" "\x7f\xC3\xA9" R"(","entropy":")" + std::string(kEntropy) +
        R"(","river":"0xabc","mode":2,"chain_len":2048,"wots_height":10,"nonce":18446744073709551615,)"
        R"("chain_used":4294967295,"next_leaf":3,"epoch":1,"pending":"mode:1","chain_id":1,"created":1700000000,)"
        R"("agents":[{"address":"0xa","name":"","token":"0xt","daily_cap":"1","total_cap":"2","expiry":0,)"
        R"("recipient":"0xr","nonce":null,"status":"active","left_today":null,"left_total":null,"synced":0},)"
        R"({"address":"0xa","name":"bot","token":"0xt","daily_cap":"1","total_cap":"2","expiry":5,)"
        R"("recipient":"0xr","nonce":7,"status":"active","left_today":"0","left_total":"9","synced":11}],)"
        R"("history":[{"nonce":4,"at":100,"kind":1,"text":"Send","mode":"fast","to":"0xto","tx":"0xtx","ok":true},)"
        R"({"nonce":3,"at":90,"kind":5,"text":"Mode","mode":"nist","ok":null},)"
        R"({"nonce":2,"at":80,"kind":2,"text":"Allow","mode":"strict","ok":false}],)"
        R"("contacts":[{"name":"alice","address":"0x01"}],"backup_at":42})";
    const std::string written = text_of(s);
    EXPECT_EQ(written, expected);

    auto back = deserialize_river_state(written);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, s);
    // Writing the state that was read must give the same bytes, so a load followed by a save
    // leaves the text as it was.
    EXPECT_EQ(text_of(*back), written);
}

TEST(RiverStateWrite, InvalidUtf8Fails) {
    RiverState s = minimal();
    // The byte 0xFF cannot occur in UTF-8. It sits in a contact's name, so the failure has to come
    // up from a nested record to the result of the whole write.
    s.contacts = {{"\xFF", "0x1"}};
    auto r = serialize_river_state(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Library);
}

// Builds the object from ready-made JSON tokens, so string values carry their own quotes. A key
// that matches no member, such as "", gives the complete object. The lists and backup_at are not
// among the members, so tests can append them without a duplicate.
std::string base_without(std::string_view key) {
    // Every member of a state written by hand, so that one can be left out.
    const std::pair<const char*, const char*> members[] = {
        {"label", R"("L")"},     {"entropy", R"("e")"},   {"river", R"("")"},   {"mode", "1"},
        {"chain_len", "2048"},   {"wots_height", "10"},   {"nonce", "5"},       {"chain_used", "0"},
        {"next_leaf", "0"},      {"epoch", "0"},          {"pending", R"("")"}, {"chain_id", "7"},
        {"created", "9"},
    };
    std::string out = "{";
    for (const auto& [k, v] : members) {
        if (key == k) continue;
        // Tests the length rather than the loop position, so no comma leads even when the first
        // member is the one left out: without label the text starts {"entropy":"e".
        if (out.size() > 1) out += ",";
        out += std::string("\"") + k + "\":" + v;
    }
    return out + "}";
}

TEST(RiverStateRead, RequiredKeysAndDefaults) {
    auto no_chain = deserialize_river_state(base_without("chain_id"));
    ASSERT_TRUE(no_chain.ok()) << no_chain.error().text;
    // An absent chain_id reads as 4663, not as zero, while an absent pending reads as empty.
    EXPECT_EQ(no_chain->chain_id, 4663u);
    auto no_pending = deserialize_river_state(base_without("pending"));
    ASSERT_TRUE(no_pending.ok());
    EXPECT_EQ(no_pending->pending, "");
    EXPECT_TRUE(no_pending->agents.empty());
    EXPECT_EQ(no_pending->backup_at, 0u);

    // These eleven keys and the two with defaults above make up the thirteen members of
    // base_without. A new required member belongs in both places.
    for (const char* k : {"label", "entropy", "river", "mode", "chain_len", "wots_height", "nonce", "chain_used",
                          "next_leaf", "epoch", "created"}) {
        auto r = deserialize_river_state(base_without(k));
        ASSERT_FALSE(r.ok()) << k;
        // rfind with position 0 can match only at the start, so this is a prefix test. Text after
        // the message is allowed.
        EXPECT_EQ(r.error().text.rfind(std::string("missing field `") + k + "`", 0), 0u) << r.error().text;
    }
}

TEST(RiverStateRead, RecordDefaultsAndRequiredMembers) {
    const std::string head = base_without("");
    // Drops the closing brace, appends one member and closes the object again. The member must be
    // complete JSON with its key.
    auto with = [&](const std::string& member) { return head.substr(0, head.size() - 1) + "," + member + "}"; };

    // Leaves out name, nonce, left_today, left_total and synced, the members of an agent that may
    // be absent.
    auto agent = deserialize_river_state(with(
        R"("agents":[{"address":"a","token":"t","daily_cap":"1","total_cap":"2","expiry":0,"recipient":"r","status":"signed"}])"));
    ASSERT_TRUE(agent.ok()) << agent.error().text;
    ASSERT_EQ(agent->agents.size(), 1u);
    EXPECT_EQ(agent->agents[0].name, "");
    EXPECT_EQ(agent->agents[0].synced, 0u);
    EXPECT_FALSE(agent->agents[0].nonce.has_value());
    EXPECT_FALSE(agent->agents[0].left_total.has_value());

    auto hist = deserialize_river_state(with(R"("history":[{"nonce":1,"at":2,"kind":3,"text":"x","mode":"fast","ok":null}])"));
    ASSERT_TRUE(hist.ok()) << hist.error().text;
    EXPECT_EQ(hist->history[0].to, "");
    EXPECT_FALSE(hist->history[0].ok.has_value());

    // Each entry pairs one bad member with the start of its message. The agent with nonce -1 also
    // lacks token and other required members, yet the bad value is reported: values are checked as
    // they are read, missing members only at the end of the record.
    const std::pair<std::string, std::string> refused[] = {
        {R"("agents":[{"address":"a","token":"t","daily_cap":"1","total_cap":"2","expiry":0,"recipient":"r"}])",
         "missing field `status`"},
        {R"("history":[{"nonce":1,"at":2,"kind":3,"text":"x"}])", "missing field `mode`"},
        {R"("history":[{"nonce":1,"at":2,"kind":256,"text":"x","mode":"m"}])", "invalid value: integer `256`, expected u8"},
        {R"("contacts":[{"name":"n"}])", "missing field `address`"},
        {R"("contacts":{})", "invalid type: map, expected a sequence"},
        {R"("contacts":[["n"]])", "invalid length 1, expected struct Contact with 2 elements"},
        {R"("agents":[{"address":"a","nonce":-1}])", "invalid value: integer `-1`, expected u64"},
        {R"("history":[{"nonce":1,"at":2,"kind":3,"text":"x","mode":"m","ok":1}])",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& [member, message] : refused) {
        auto r = deserialize_river_state(with(member));
        ASSERT_FALSE(r.ok()) << member;
        EXPECT_EQ(r.error().text.rfind(message, 0), 0u) << r.error().text;
    }
}

TEST(RiverStateRead, WidthsDuplicatesUnknownKeysAndSurroundings) {
    const std::string head = base_without("mode");
    // Puts mode last instead of in its usual fourth place, so the accepted value also shows that
    // key order does not matter.
    auto with_mode = [&](const std::string& v) { return head.substr(0, head.size() - 1) + ",\"mode\":" + v + "}"; };
    EXPECT_TRUE(deserialize_river_state(with_mode("3")).ok());
    EXPECT_FALSE(deserialize_river_state(with_mode("300")).ok());
    // A fraction is refused even when its value is whole, and so is a number in quotes.
    EXPECT_FALSE(deserialize_river_state(with_mode("1.0")).ok());
    EXPECT_FALSE(deserialize_river_state(with_mode("\"1\"")).ok());

    const std::string ok = base_without("");
    auto unknown = deserialize_river_state(ok.substr(0, ok.size() - 1) + R"(,"future":{"x":[1,{"y":null}]}})");
    EXPECT_TRUE(unknown.ok());
    // A repeated key is an error; neither the first nor the last value wins silently.
    auto dup = deserialize_river_state(ok.substr(0, ok.size() - 1) + R"(,"label":"again"})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().text.rfind("duplicate field `label`", 0), 0u);

    EXPECT_TRUE(deserialize_river_state(" \t\r\n" + ok + "\n ").ok());
    EXPECT_FALSE(deserialize_river_state(ok + "x").ok());
    // A vertical tab is not JSON whitespace, unlike the space, tab, CR and LF accepted above.
    EXPECT_FALSE(deserialize_river_state(ok + "\v").ok());
    EXPECT_FALSE(deserialize_river_state("").ok());
    EXPECT_FALSE(deserialize_river_state("[]").ok());
}

TEST(RiverStateRead, ArrayFormOfRecords) {
    // Records may also be arrays, with values taken by position in the order the members are
    // written. This one has 16 values and lacks only backup_at; its history record stops after
    // mode, so to, tx and ok take their defaults.
    auto r = deserialize_river_state(R"(["L","e","",1,2048,10,5,0,0,0,"",7,9,[],[[1,2,3,"t","m"]],[["n","a"]]])");
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->history.at(0).mode, "m");
    EXPECT_EQ(r->contacts.at(0).address, "a");
    // Stops after chain_id, the twelfth value. The thirteenth, created, has no default, so the
    // length is reported.
    auto short_array = deserialize_river_state(R"(["L","e","",1,2048,10,5,0,0,0,"",7])");
    ASSERT_FALSE(short_array.ok());
    EXPECT_EQ(short_array.error().text.rfind("invalid length 12, expected struct RiverState with 17 elements", 0), 0u);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Damaged input never crashes the reader: every cut of a full state fails,
// and single-byte changes either read or fail cleanly.
TEST(RiverStateRead, DamagedTextsFailCleanly) {
    RiverState s = minimal();
    // The two-byte letter in the text lets the damage below also split a UTF-8 sequence.
    s.history.push_back({1, 2, 3, "t\u00e9xt", "fast", "0xto", "", true});
    s.agents.push_back({"0xa", "n", "0xt", "1", "2", 3, "0xr", 4, "signed", "5", std::nullopt, 6});
    s.contacts.push_back({"c", "0xc"});
    const std::string text = text_of(s);
    // Cuts run from empty to one byte short, so each piece lacks at least the final brace.
    for (std::size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(deserialize_river_state(std::string_view(text).substr(0, cut)).ok()) << cut;
    // JSON structure, characters that can alter a number, a plain letter, a raw control character
    // and a byte that is invalid in UTF-8.
    const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'x', '\x01', '\xff'};
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (char c : replacements) {
            std::string bent = text;
            bent[at] = c;
            auto r = deserialize_river_state(bent);
            // Failing is a fine outcome here. Some changes do read, such as another letter inside
            // the label or a replacement equal to the byte it replaces.
            if (!r.ok()) continue;
            // Whatever reads must survive its own write and read.
            auto again = deserialize_river_state(text_of(*r));
            ASSERT_TRUE(again.ok()) << bent;
            EXPECT_EQ(*again, *r);
        }
    }
}

}  // namespace
}  // namespace ostrel
