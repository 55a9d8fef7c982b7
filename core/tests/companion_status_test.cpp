/*
 * Tests the way a companion's status report enters the vault: opening the sealed text, reading its
 * JSON, and merging the result into the river state. The sealing helpers play the companion's side
 * with fixed keys and nonces, so the tests can open genuine reports as well as altered ones.
 * Reader tests pin the error texts, which carry a line and column when read from text and none
 * when read from parsed JSON. The merge tests start from a hand-built RiverState and check which
 * counters, pending markers, history entries and agent records a report may change.
 */
#include "companion_status.h"

#include <gtest/gtest.h>

#include <memory>

#include "abi.h"
#include "hash.h"
#include "test_util.h"
#include "vaultfile.h"

namespace ostrel {
namespace {

// A key set holding only the ML-KEM key, which is all open_status uses.
KeySet kem_keys(std::uint8_t seed) {
    std::uint8_t d[32], z[32];
    for (int k = 0; k < 32; ++k) {
        // Both seeds of the key come from the one argument, so the same number gives the same key
        // pair again. For seed 1, d runs from 1 to 32 and z from 3 to 34.
        d[k] = static_cast<std::uint8_t>(seed + k);
        z[k] = static_cast<std::uint8_t>(seed * 3 + k);
    }
    KeySet keys;
    keys.ml_kem = std::make_unique<mlkem::DecapsKey>(d, z);
    return keys;
}

using test_util::hex;
using test_util::upper;

// The three parts of a sealed report as lower-case hex without a prefix: the ML-KEM ciphertext,
// the 24-byte nonce, and the encrypted report with its 16-byte tag at the end.
struct Sealed {
    std::string ct, nonce, sealed;
};

// Seals a report to the key set's encapsulation key, as the companion does.
Sealed seal_report(const KeySet& to, std::string_view report) {
    // 1088 bytes is the ciphertext length of ML-KEM-768, and the shared secret has 32 bytes.
    std::uint8_t m[32], ct[1088], ss[32];
    for (int k = 0; k < 32; ++k) m[k] = static_cast<std::uint8_t>(200 - k);
    // The internal form takes the message `m` from the caller instead of drawing it at random, so
    // a given key yields the same ciphertext and secret on each run.
    mlkem::encaps_internal(to.ml_kem->encaps_key().data(), m, ct, ss);
    // The shared secret is not used as the key directly but hashed under the label "sync". The
    // label and the associated data below must match what open_status uses, or the tag check fails
    // and the good reports would not open.
    const SecretBytes key = tagged_hash("sync", {ByteView(ss, 32)}, 32);
    std::vector<std::uint8_t> nonce(24);
    for (int k = 0; k < 24; ++k) nonce[k] = static_cast<std::uint8_t>(k * 7);
    // aead_seal works in place, so `box` goes in as the report and comes out 16 bytes longer, as
    // ciphertext and tag.
    SecretBytes box(report.begin(), report.end());
    const std::string_view ad = "ostrel/sync";
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_TRUE(aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ad.data()), ad.size()), box)
                    .ok());
    return {hex(std::span<const std::uint8_t>(ct, 1088)), hex(nonce), hex(box)};
}

// The pieces join into one line of JSON. The agent has no caps, expiry or recipient, which lets
// the opening test check their defaults, and "type" is a key that the reader passes over.
const char kReport[] =
    R"({"type":"sync","river":"0xAbC","nonce":9,"chain_used":3,"next_leaf":1,"mode":2,"epoch":1,)"
    R"("executed":[{"nonce":7,"ok":true,"tx":"0xT"}],)"
    R"("agents":[{"agent":"0xA","token":"0xB","left_today":"1","left_total":"2"}]})";

// Gives the error text, or "<ok>" for success, so that a table can list both outcomes as strings.
std::string err_of(const Result<ChainView>& r) { return r.ok() ? "<ok>" : r.error().text; }

TEST(OpenStatus, SealedReportOpensInEveryHexSpelling) {
    const KeySet keys = kem_keys(1);
    const Sealed s = seal_report(keys, kReport);
    const std::pair<std::string, std::string> spellings[] = {{"", ""}, {"0x", ""}, {"0x", "upper"}, {"", "upper"}};
    for (const auto& [prefix, kase] : spellings) {
        // The digits are upper-cased before the prefix goes on, so the prefix stays "0x"; an
        // upper-case "0X" is not accepted as one.
        auto fix = [&](const std::string& t) { return prefix + (kase.empty() ? t : upper(t)); };
        auto v = open_status(keys, fix(s.ct), fix(s.nonce), fix(s.sealed));
        ASSERT_TRUE(v.ok()) << err_of(v);
        EXPECT_EQ(v->river, "0xAbC");
        EXPECT_EQ(v->nonce, 9u);
        EXPECT_EQ(v->epoch, 1u);
        ASSERT_EQ(v->executed.size(), 1u);
        EXPECT_EQ(v->executed[0].tx, "0xT");
        ASSERT_EQ(v->agents.size(), 1u);
        // Fields left out of the agent read as an empty text and zero instead of failing.
        EXPECT_EQ(v->agents[0].daily_cap, "");
        EXPECT_EQ(v->agents[0].expiry, 0u);
    }
}

TEST(OpenStatus, FailuresInTheirOrder) {
    const KeySet keys = kem_keys(1);
    const KeySet other = kem_keys(2);
    const Sealed s = seal_report(keys, kReport);
    const Sealed for_other = seal_report(other, kReport);
    std::string changed = s.sealed;
    // Picks a digit that differs from the present one, so the text surely changes. Digit 10 lies
    // in byte 5, inside the ciphertext.
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    // One byte short of a full ML-KEM ciphertext.
    const std::string short_ct = s.ct.substr(0, 2 * 1087);

    struct Case {
        std::string ct, nonce, sealed;
        CoreError error;
    };
    const CoreError not_ours = CoreError::message("this status was not made for this vault");
    // A report for another key gives the same message as a damaged one: ML-KEM decapsulation
    // yields an unrelated secret instead of an error, and the tag check then fails. The short
    // ciphertext is paired with an unreadable nonce and box to show that its length is judged
    // before they are. 46 nonce digits are 23 bytes, and 30 sealed digits are 15 bytes, less than
    // a tag.
    const Case cases[] = {
        {for_other.ct, for_other.nonce, for_other.sealed, not_ours},
        {s.ct, s.nonce, changed, not_ours},
        {s.ct, s.nonce, "", not_ours},
        {s.ct, s.nonce, s.sealed.substr(0, 30), not_ours},
        {short_ct, "zz", "zz", CoreError::library("ml-kem: wrong ciphertext length")},
        {"", "", "", CoreError::library("ml-kem: wrong ciphertext length")},
        {s.ct.substr(1), s.nonce, s.sealed, CoreError::message("Odd number of digits")},
        {s.ct, s.nonce.substr(0, 46), s.sealed, CoreError::message("bad status nonce")},
        {s.ct, s.nonce, s.sealed.substr(1), CoreError::message("Odd number of digits")},
    };
    for (const auto& c : cases) {
        auto r = open_status(keys, c.ct, c.nonce, c.sealed);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error) << c.error.text;
    }
    // The 'g' takes the place of the first digit, so the length stays even and the error is about
    // the character.
    auto bad_char = open_status(keys, "0xg" + s.ct.substr(1), s.nonce, s.sealed);
    ASSERT_FALSE(bad_char.ok());
    // rfind with position 0 matches at the start alone, which makes this a prefix test.
    EXPECT_EQ(bad_char.error().text.rfind("Invalid character", 0), 0u) << bad_char.error().text;
}

TEST(OpenStatus, PlaintextReaderMessagesCarryPositions) {
    const KeySet keys = kem_keys(1);
    const std::pair<const char*, const char*> cases[] = {
        {R"({"river":"a","river":"b","nonce":1,"chain_used":0,"next_leaf":0,"mode":0})",
         "duplicate field `river` at line 1 column 20"},
        {R"({"river":"a","nonce":1,"chain_used":0,"next_leaf":0,"mode":0} {})",
         "trailing characters at line 1 column 63"},
        {"{\"river\":\"a\",\n\"nonce\":1}", "missing field `chain_used` at line 2 column 10"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [report, message] : cases) {
        // These reports are sealed correctly, so decryption succeeds and the message comes from
        // the JSON reader.
        const Sealed s = seal_report(keys, report);
        EXPECT_EQ(err_of(open_status(keys, s.ct, s.nonce, s.sealed)), message);
    }
}

TEST(ChainViewRead, FormsAndMessages) {
    const char kFive[] = R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4})";
    // The same five required fields go through both overloads, one reading text and the other a
    // parsed value; the optional epoch and lists take their defaults.
    for (auto v : {deserialize_chain_view(kFive), deserialize_chain_view(json::parse(kFive).value())}) {
        ASSERT_TRUE(v.ok()) << err_of(v);
        EXPECT_EQ(v->mode, 4);
        EXPECT_EQ(v->epoch, 0u);
        EXPECT_TRUE(v->executed.empty() && v->agents.empty());
    }
    // An array is read by position, in the order river, nonce, chain_used, next_leaf, mode, epoch,
    // executed, agents. The nested records may be arrays too.
    auto as_array = deserialize_chain_view(R"(["r",1,2,3,4,5,[[7,false,"t"]],[["a","b","1","2",3,"c","4","5"]]])");
    ASSERT_TRUE(as_array.ok()) << err_of(as_array);
    EXPECT_EQ(as_array->epoch, 5u);
    EXPECT_EQ(as_array->executed.at(0), (ExecView{7, false, "t"}));
    EXPECT_EQ(as_array->agents.at(0), (AgentView{"a", "b", "1", "2", 3, "c", "4", "5"}));
    // The last three elements may be left out, as they may in the object form.
    EXPECT_TRUE(deserialize_chain_view(R"(["r",1,2,3,4])").ok());

    // Text form messages (positions) and parsed-form messages (none).
    const std::pair<const char*, const char*> text_cases[] = {
        {R"({"nonce":1,"chain_used":2,"next_leaf":3})", "missing field `river` at line 1 column 40"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 62"},
        {R"({"river":"r","nonce":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 23"},
        {R"({"river":"r","nonce":1,"chain_used":1.0})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 39"},
        {R"({"river":null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"(["r",1,2,3])", "invalid length 4, expected struct ChainView with 8 elements at line 1 column 11"},
        {R"(["r",1,2,3,4,0,[],[],9])", "trailing characters at line 1 column 22"},
        {R"("report")", "invalid type: string \"report\", expected struct ChainView at line 1 column 8"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4,"executed":[{"nonce":1,"tx":"t"}]})",
         "missing field `ok` at line 1 column 93"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4,"agents":[{"agent":"a","token":"t","left_today":"1"}]})",
         "missing field `left_total` at line 1 column 113"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4,"agents":[["a","t"]]})",
         "invalid length 2, expected struct AgentView with 8 elements at line 1 column 80"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4,"executed":[[1,true]]})",
         "invalid length 2, expected struct ExecView with 3 elements at line 1 column 81"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4,"executed":{}})",
         "invalid type: map, expected a sequence at line 1 column 72"},
        {R"({"river":"r","nonce":1,"chain_used":2,"next_leaf":3,"mode":4,"executed":[{"nonce":1,"ok":1,"tx":"t"}]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 90"},
    };
    // For a bad value the column is that of its last character: the 256 occupies columns 60 to 62,
    // so the error says 62. For a missing field it is the closing brace of the object.
    for (const auto& [text, message] : text_cases) EXPECT_EQ(err_of(deserialize_chain_view(text)), message) << text;

    // Parsed input has lost its positions and its key order, so the results differ from the text
    // form. A repeated key is accepted, and a ninth array element is reported as a wrong length
    // instead of trailing characters.
    const std::pair<const char*, const char*> parsed_cases[] = {
        {R"({"type":"sync","river":"r","mode":1,"mode":2,"nonce":1,"chain_used":2,"next_leaf":3})", "<ok>"},
        {R"({"nonce":1,"chain_used":2,"next_leaf":3})", "missing field `river`"},
        // Keys in ascending byte order: chain_used is read before mode and river.
        {R"({"river":5,"mode":300,"chain_used":-1,"nonce":1,"next_leaf":3})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"river":5,"mode":300,"nonce":1,"next_leaf":3,"chain_used":0})",
         "invalid value: integer `300`, expected u8"},
        {R"(["r",1,2,3,4,0,[],[],9])", "invalid length 9, expected fewer elements in array"},
        {R"(["r",1,2,3])", "invalid length 4, expected struct ChainView with 8 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct ChainView"},
    };
    for (const auto& [text, message] : parsed_cases)
        EXPECT_EQ(err_of(deserialize_chain_view(json::parse(text).value())), message) << text;
    // Uses the first row of the table, where "mode" appears twice, so that row must stay first.
    auto last_wins = deserialize_chain_view(json::parse(parsed_cases[0].first).value());
    EXPECT_EQ(last_wins->mode, 2);
}

// Builds a report with the fields that decide acceptance; the counters and the mode stay at their
// defaults unless a test sets them.
ChainView report(std::string river, std::uint32_t epoch, std::uint64_t nonce = 0) {
    ChainView v;
    v.river = std::move(river);
    v.epoch = epoch;
    v.nonce = nonce;
    return v;
}

// The state `s` is carried from step to step, so the expected values depend on the reports applied
// before.
TEST(ApplyStatus, ChecksCountersAndMarkers) {
    RiverState s;
    s.river = "0xabcdef";
    s.epoch = 2;
    s.nonce = 10;
    s.chain_used = 5;
    s.next_leaf = 5;
    s.pending = "rotate";

    // Kept to show that a refused report changes nothing, not even part of the state.
    const RiverState before = s;
    EXPECT_EQ(apply_status(s, report("0xabcde0", 2)).error().text, "this status is for another vault");
    EXPECT_EQ(apply_status(s, report("", 2)).error().text, "this status is for another vault");
    // The river matches despite the letter case, so it is the lower epoch, 1 against 2, that
    // refuses the report.
    EXPECT_EQ(apply_status(s, report("0xABCDEF", 1)).error().text,
              "this status is older than the vault's current keys; ask the companion for a fresh one");
    EXPECT_EQ(s, before);

    // Within the same epoch the counters can rise but not fall: chain_used stays 5 against a
    // reported 2, next_leaf goes from 5 to 9, and the nonce stays 10 against 3. The mode is taken
    // as reported.
    ChainView same = report("0xABCDEF", 2, 3);
    same.chain_used = 2;
    same.next_leaf = 9;
    same.mode = 1;
    ASSERT_TRUE(apply_status(s, same).ok());
    EXPECT_EQ(s.chain_used, 5u);
    EXPECT_EQ(s.next_leaf, 9u);
    EXPECT_EQ(s.nonce, 10u);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.pending, "rotate");

    // A higher epoch means new keys, so chain_used and next_leaf are taken as reported even though
    // both are lower, and the pending rotation counts as done.
    ChainView newer = report("0xabcdef", 3, 12);
    newer.chain_used = 1;
    newer.next_leaf = 0;
    ASSERT_TRUE(apply_status(s, newer).ok());
    EXPECT_EQ(s.epoch, 3u);
    EXPECT_EQ(s.chain_used, 1u);
    EXPECT_EQ(s.next_leaf, 0u);
    EXPECT_EQ(s.nonce, 12u);
    EXPECT_EQ(s.pending, "");

    // A default state has an empty river and epoch 0, which report("", 0) matches. The marker
    // "mode:1" is cleared once the reported mode is 1, not by just any accepted report.
    RiverState m;
    m.pending = "mode:1";
    ChainView to_fast = report("", 0);
    ASSERT_TRUE(apply_status(m, to_fast).ok());
    EXPECT_EQ(m.mode, 0);
    EXPECT_EQ(m.pending, "mode:1");
    to_fast.mode = 1;
    ASSERT_TRUE(apply_status(m, to_fast).ok());
    EXPECT_EQ(m.mode, 1);
    EXPECT_EQ(m.pending, "");
    m.pending = "rotate";
    ASSERT_TRUE(apply_status(m, to_fast).ok());
    EXPECT_EQ(m.pending, "rotate");  // same epoch: a rotation stays pending
}

TEST(MergeStatus, ExecutionsFillTheirHistoryEntry) {
    RiverState s;
    s.history = {{8, 0, 1, "a", "fast", "", "", std::nullopt}, {7, 0, 1, "b", "fast", "", "", std::nullopt}};
    // Executions find their history entry by nonce and are applied in order, so the second one for
    // nonce 7 replaces the first. Nonce 99 has no entry and adds none.
    merge_status(s, 9, {{7, true, "0xFirst"}, {7, false, "0xSecond"}, {99, true, "0xNone"}}, {}, 5);
    EXPECT_EQ(s.history[1].tx, "0xSecond");
    EXPECT_EQ(s.history[1].ok, false);
    EXPECT_EQ(s.history[0].tx, "");
    EXPECT_FALSE(s.history[0].ok.has_value());
}

// Every row of the agent status lifecycle: starting word (or no record),
// what the report shows, and the word that results (nullptr: no record).
TEST(MergeStatus, AgentLifecycle) {
    // N is the chain's nonce in the report. A record whose own nonce is N or higher is still
    // waiting, while a lower one has been settled.
    constexpr std::uint64_t N = 10, kNow = 1000;
    // Zero is a view of the agent with the zero token, and Unlisted is a report without the agent.
    enum class Shows { Zero, Token, Unlisted };
    struct Row {
        const char* from;  // nullptr: no record
        std::optional<std::uint64_t> rec_nonce;
        Shows shows;
        bool exec_failed;  // the record's nonce executed with ok false
        std::uint64_t expiry;
        const char* left_total;
        const char* to;
    };
    // A waiting record keeps its word whatever the view shows. Otherwise a listed token gives
    // "expired" if the expiry is set and not after now, else "used" if nothing is left, else
    // "active"; with expiry 1000 at time 1000 and "0" left, "expired" wins. A settled revocation
    // that failed returns to "active" without these checks. With a zero token, "signed" becomes
    // "failed" or "revoked" by its execution and "revoking" becomes "revoked", while the other
    // words stay.
    const Row rows[] = {
        {nullptr, {}, Shows::Token, false, 0, "500", "active"},
        {nullptr, {}, Shows::Token, false, 500, "500", "expired"},
        {nullptr, {}, Shows::Token, false, 0, "0", "used"},
        {nullptr, {}, Shows::Zero, false, 0, "0", nullptr},
        {"signed", 10, Shows::Token, false, 0, "0", "signed"},
        {"revoking", 11, Shows::Token, true, 500, "0", "revoking"},
        {"revoking", 5, Shows::Token, true, 500, "0", "active"},
        {"revoking", 5, Shows::Token, false, 0, "500", "active"},
        {"signed", 5, Shows::Token, false, 0, "500", "active"},
        {"signed", 5, Shows::Token, true, 0, "500", "active"},
        {"signed", 5, Shows::Token, false, 0, "0", "used"},
        {"signed", 5, Shows::Token, false, 1000, "0", "expired"},
        {"active", {}, Shows::Token, false, 1001, "0", "used"},
        {"expired", 3, Shows::Token, false, 0, "7", "active"},
        {"revoked", 3, Shows::Token, false, 0, "7", "active"},
        {"failed", 3, Shows::Token, false, 0, "7", "active"},
        {"mystery", 3, Shows::Token, false, 0, "7", "active"},
        {"signed", 5, Shows::Zero, true, 0, "0", "failed"},
        {"signed", 5, Shows::Zero, false, 0, "0", "revoked"},
        {"signed", {}, Shows::Zero, false, 0, "0", "revoked"},
        {"revoking", 5, Shows::Zero, true, 0, "0", "revoked"},
        {"revoking", {}, Shows::Zero, false, 0, "0", "revoked"},
        {"signed", 10, Shows::Zero, true, 0, "0", "signed"},
        {"revoking", 12, Shows::Zero, false, 0, "0", "revoking"},
        {"active", 5, Shows::Zero, false, 0, "0", "active"},
        {"used", 5, Shows::Zero, false, 0, "0", "used"},
        {"expired", 5, Shows::Zero, false, 0, "0", "expired"},
        {"failed", 5, Shows::Zero, true, 0, "0", "failed"},
        {"revoked", 5, Shows::Zero, false, 0, "0", "revoked"},
        {"mystery", 5, Shows::Zero, false, 0, "0", "mystery"},
        {"signed", 5, Shows::Unlisted, true, 0, "0", "signed"},
        {"revoking", 5, Shows::Unlisted, false, 0, "0", "revoking"},
    };
    const std::string agent = "0x00000000000000000000000000000000000000aa";
    for (const Row& row : rows) {
        RiverState s;
        if (row.from) {
            AgentRec r;
            r.address = agent;
            r.status = row.from;
            r.nonce = row.rec_nonce;
            r.token = "0xold";
            r.daily_cap = "1";
            s.agents.push_back(r);
        }
        std::vector<ExecView> executed;
        // The execution is listed even when the record's nonce is not below N, which shows that
        // such a record waits regardless of it.
        if (row.rec_nonce) executed.push_back({*row.rec_nonce, !row.exec_failed, "0xtx"});
        std::vector<AgentView> views;
        if (row.shows != Shows::Unlisted) {
            AgentView v;
            // Differs from the record's address in letter case, so a match shows that case is
            // ignored. The zero token below has an upper-case prefix for the same reason.
            v.agent = "0x00000000000000000000000000000000000000AA";
            v.token = row.shows == Shows::Zero ? "0X0000000000000000000000000000000000000000" : "0xTok";
            v.daily_cap = "5";
            v.total_cap = "6";
            v.expiry = row.expiry;
            v.left_today = "4";
            v.left_total = row.left_total;
            views.push_back(v);
        }
        merge_status(s, N, executed, views, kNow);
        // A null pointer may not be turned into a std::string, so the missing words are replaced
        // first.
        const std::string label = std::string(row.from ? row.from : "(none)") + " -> " + (row.to ? row.to : "(none)");
        if (!row.to) {
            EXPECT_TRUE(s.agents.empty()) << label;
            continue;
        }
        ASSERT_EQ(s.agents.size(), 1u) << label;
        EXPECT_EQ(s.agents[0].status, row.to) << label;
        // The amounts left and the sync time follow a listed view even when the status word stays,
        // as for a waiting record. An unlisted agent keeps its old time.
        if (row.shows != Shows::Unlisted) {
            EXPECT_EQ(s.agents[0].left_today, "4") << label;
            EXPECT_EQ(s.agents[0].synced, kNow) << label;
        } else {
            EXPECT_EQ(s.agents[0].synced, 0u) << label;
        }
    }
}

TEST(MergeStatus, RecordFieldsFromViews) {
    RiverState s;
    AgentRec known;
    known.address = "0x00000000000000000000000000000000000000aa";
    known.name = "bot";
    known.token = "0xold";
    known.daily_cap = "1";
    known.total_cap = "2";
    known.expiry = 0;
    known.recipient = "0xr";
    known.status = "active";
    s.agents = {known};

    // The caps are empty, the third and fourth values, while expiry, recipient and the amounts
    // left are filled in.
    AgentView no_caps{"0x00000000000000000000000000000000000000AA", "0xNEW", "", "", 5, "0xR2", "3", "4"};
    AgentView fresh{"0xBEEF", "0xTOKEN", "10", "20", 0, "0xRECIP", "9", "8"};
    // An unknown agent with a zero token gets no record, which is why two records are expected and
    // not three.
    AgentView zero_unknown{"0xfeed", "0x0000000000000000000000000000000000000000", "1", "1", 0, "", "0", "0"};
    merge_status(s, 3, {}, {no_caps, fresh, zero_unknown}, 50);
    ASSERT_EQ(s.agents.size(), 2u);
    // An empty daily cap keeps what the record knew, but the amounts left,
    // the time and the word follow the view (expiry 5 is past).
    EXPECT_EQ(s.agents[0].token, "0xold");
    EXPECT_EQ(s.agents[0].daily_cap, "1");
    EXPECT_EQ(s.agents[0].expiry, 0u);
    EXPECT_EQ(s.agents[0].left_total, "4");
    EXPECT_EQ(s.agents[0].synced, 50u);
    EXPECT_EQ(s.agents[0].status, "expired");
    EXPECT_EQ(s.agents[0].name, "bot");

    // This reference ends with the assignment to s.agents further down, so it must not be used
    // after that.
    const AgentRec& added = s.agents[1];
    // A new record stores its address, token and recipient in lower case and has neither a name
    // nor a nonce.
    EXPECT_EQ(added.address, "0xbeef");
    EXPECT_EQ(added.name, "");
    EXPECT_EQ(added.token, "0xtoken");
    EXPECT_EQ(added.recipient, "0xrecip");
    EXPECT_EQ(added.daily_cap, "10");
    EXPECT_FALSE(added.nonce.has_value());
    EXPECT_EQ(added.status, "active");

    // A view with caps replaces them; a signed record still waiting keeps its own.
    AgentRec waiting = known;
    waiting.status = "signed";
    // Nonce 3 is not below the first report's nonce 3, so the record still waits and keeps its
    // caps. The second report's nonce 4 settles it, and the view's caps, token and recipient
    // replace the old ones.
    waiting.nonce = 3;
    s.agents = {waiting};
    merge_status(s, 3, {}, {{known.address, "0xT", "7", "8", 0, "0xq", "1", "1"}}, 60);
    EXPECT_EQ(s.agents[0].daily_cap, "1");
    EXPECT_EQ(s.agents[0].status, "signed");
    merge_status(s, 4, {}, {{known.address, "0xT", "7", "8", 0, "0xQ", "1", "1"}}, 60);
    EXPECT_EQ(s.agents[0].daily_cap, "7");
    EXPECT_EQ(s.agents[0].token, "0xt");
    EXPECT_EQ(s.agents[0].recipient, "0xq");
    EXPECT_EQ(s.agents[0].status, "active");
}

}  // namespace
}  // namespace ostrel
