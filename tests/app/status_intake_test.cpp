#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "abi.h"
#include "hash.h"
#include "keys.h"
#include "ml_kem.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

using Frames = std::vector<std::string>;

const std::string kRiver = "0x1111111111111111111111111111111111111111";
const std::string kAgent = "0xdddddddddddddddddddddddddddddddddddddddd";
const std::string kToken = "0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

Answer apply_list(App& app, const Frames& frames) { return call(app, "apply_frames", {{"framesIn", frames}}); }

// A plain report; `pad` (an unknown key) spreads it over several frames.
nlohmann::json report(std::uint64_t nonce, std::size_t pad = 0, std::string river = kRiver) {
    nlohmann::json r = {{"type", "sync"},     {"river", std::move(river)}, {"nonce", nonce},
                        {"chain_used", 3},    {"next_leaf", 2},            {"mode", 1}};
    if (pad > 0) r["pad"] = std::string(pad, 'p');
    return r;
}

// The sealed form of a report text, made as the companion makes it: to the
// vault's encapsulation key, under the "sync" key of the shared secret.
std::string seal_for(const KeySet& keys, const std::string& plaintext, std::uint8_t seed = 7) {
    std::array<std::uint8_t, 32> m{};
    m.fill(seed);
    std::array<std::uint8_t, mlkem::kCiphertextBytes> ct{};
    std::array<std::uint8_t, mlkem::kSharedSecretBytes> ss{};
    mlkem::encaps_internal(ml_kem_encaps_key(keys).data(), m.data(), ct.data(), ss.data());
    SecretBytes key = tagged_hash("sync", {ByteView(ss)}, 32);
    std::array<std::uint8_t, 24> nonce{};
    nonce.fill(static_cast<std::uint8_t>(seed + 1));
    SecretBytes buffer(plaintext.size());
    std::copy(plaintext.begin(), plaintext.end(), buffer.begin());
    static constexpr std::string_view kAd = "ostrel/sync";
    EXPECT_TRUE(aead_seal(std::span<const std::uint8_t, 32>(key.data(), 32), nonce,
                          ByteView(reinterpret_cast<const std::uint8_t*>(kAd.data()), kAd.size()), buffer)
                    .ok());
    return nlohmann::json{{"type", "sync-kem"}, {"ct", hex_0x(ct)}, {"nonce", hex_0x(nonce)},
                          {"sealed", hex_0x(std::span<const std::uint8_t>(buffer.data(), buffer.size()))}}
        .dump();
}

// A sealed report listing `count` agents unknown to the vault, each with a
// `left_total` text of `digits` digits.
std::string many_agents(const KeySet& keys, int count, std::size_t digits) {
    nlohmann::json r = report(6);
    r["agents"] = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        char addr[43];
        std::snprintf(addr, sizeof addr, "0x%040d", i + 1);
        r["agents"].push_back({{"agent", addr}, {"token", kToken}, {"daily_cap", "1"}, {"left_today", "1"},
                               {"left_total", std::string(digits, '7')}});
    }
    return seal_for(keys, r.dump());
}

// Replaces one "/"-separated field of a frame text.
std::string with_field(const std::string& frame, int index, const std::string& value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= frame.size(); ++k) {
        if (k == frame.size() || frame[k] == '/') {
            parts.push_back(frame.substr(start, k - start));
            start = k + 1;
        }
    }
    parts[static_cast<std::size_t>(index)] = value;
    std::string out = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) out += "/" + parts[i];
    return out;
}

// A vault made by create, with its contract address set in the session and
// saved so that the file and the session agree.
struct SavedVault {
    TempHome home;
    App app;
    SavedVault() {
        ok(call(app, "new_seed"));
        ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Status"}}));
        std::lock_guard<std::mutex> guard(app.session_mutex);
        app.session->state.river = kRiver;
        EXPECT_TRUE(persist_state(app, *app.session).ok());
    }
};

// An open session without a vault file: enough for every check that comes
// before the save.
void open_unsaved(App& app) {
    RiverState st = fresh_state(fixed_entropy(3));
    st.river = kRiver;
    open_test_session(app, fixed_entropy(3), std::move(st), "0123456789");
}

// Collecting, with the vault locked: a set that completes with a JSON
// payload gets as far as the lock, so "the vault is locked" shows that the
// payload was put together, and every other text shows where it stopped.
TEST(ApplyFrames, CollectingFrames) {
    TempHome home;
    App app;
    const Frames p = frames_of(report(5, 700).dump());
    const Frames q = frames_of(report(6, 700).dump());
    ASSERT_EQ(p.size(), 3u);
    ASSERT_NE(p[0].substr(0, 16), q[0].substr(0, 16)) << "the two sets must differ in their CRC";
    const Frames p2 = frames_of(report(7, 200).dump());
    const Frames q2 = frames_of(report(8, 200).dump());
    ASSERT_EQ(p2.size(), 2u);
    ASSERT_EQ(q2.size(), 2u);
    std::string altered = p[1];
    altered[altered.size() - 5] = altered[altered.size() - 5] == 'A' ? 'B' : 'A';
    // The CRC field in lower case with leading zeros is the same field.
    const std::string crc_lower = [&] {
        std::string c = p[2].substr(8, 8);  // "OL1/3/3/" comes first
        for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return "00000000" + c;
    }();

    struct Case {
        const char* what;
        Frames frames;
        std::string expected;
    };
    const std::string locked = "the vault is locked";
    const std::vector<Case> cases = {
        {"any order with repeats", {p[2], p[0], p[2], p[1], p[0]}, locked},
        {"spaces and line breaks around frames", {"  " + p[0] + "\r\n", "\t" + p[1], p[2] + "\n"}, locked},
        {"CRC field in either case", {p[0], p[1], with_field(p[2], 3, crc_lower)}, locked},
        {"+1 and 01 read as positions", {with_field(p[0], 1, "+1"), with_field(p[1], 1, "02"), p[2]}, locked},
        {"one frame of three", {p[1]}, "1 of 3 frames scanned"},
        {"no frames", {}, "0 of 0 frames scanned"},
        {"interleaved sets start over", {p2[0], q2[0], p2[1], q2[1]}, "1 of 2 frames scanned"},
        {"a completed payload stands", {p2[0], p2[1], q2[0]}, locked},
        {"other set counted as it stands", {p[0], p[1], q[2]}, "1 of 3 frames scanned"},
        {"text after a complete set", {p2[0], p2[1], "hello"}, "not a Ostrel frame"},
        {"altered chunk after completion", {p[0], p[1], p[2], altered}, "frames are from different payloads"},
        {"an empty text", {""}, "not a Ostrel frame"},
        {"lower-case magic", {"ol1" + p[0].substr(3)}, "not a Ostrel frame"},
        {"a slash in the chunk", {p[0] + "/AB"}, "not a Ostrel frame"},
        {"four fields", {"OL1/1/1/00000000"}, "not a Ostrel frame"},
        {"negative position", {with_field(p[0], 1, "-1")}, "bad frame"},
        {"fraction", {with_field(p[0], 1, "1.0")}, "bad frame"},
        {"space before the position", {with_field(p[0], 1, " 1")}, "bad frame"},
        {"lone plus", {with_field(p[0], 1, "+")}, "bad frame"},
        {"double plus", {with_field(p[0], 1, "++1")}, "bad frame"},
        {"empty count", {with_field(p[0], 2, "")}, "bad frame"},
        {"count overflows", {with_field(p[0], 2, "18446744073709551616")}, "bad frame"},
        {"nine CRC digits", {with_field(p[0], 3, "123456789")}, "bad frame"},
        {"CRC with 0x", {with_field(p[0], 3, "0xABCDEF")}, "bad frame"},
        {"CRC with a non-hex letter", {with_field(p[0], 3, "ABCDEFG1")}, "bad frame"},
        {"bad number field before a bad position", {with_field(with_field(p[0], 1, "0"), 3, "xyz")}, "bad frame"},
        {"position 0", {with_field(p[0], 1, "0")}, "bad frame number"},
        {"position above the count", {with_field(with_field(p[0], 1, "4"), 2, "3")}, "bad frame number"},
        {"count 0", {with_field(with_field(p[0], 1, "1"), 2, "0")}, "bad frame number"},
        // A count no payload needs is refused before slots are made for it.
        {"huge count", {with_field(p[0], 2, "18446744073709551615")}, "bad frame number"},
        {"count above the bound", {with_field(p[0], 2, "4097")}, "bad frame number"},
        {"count at the bound", {with_field(p[0], 2, "4096")}, "1 of 4096 frames scanned"},
        {"bad frame after a completed payload", {p2[0], p2[1], with_field(p2[0], 1, "9")}, "bad frame number"},
    };
    for (const Case& c : cases) EXPECT_EQ(err(apply_list(app, c.frames)), c.expected) << c.what;

    // An altered chunk that is no base32 any more.
    std::string lower = p[1];
    lower.back() = 'a';
    EXPECT_EQ(err(apply_list(app, {p[0], lower, p[2]})), "frames do not decode");
    // The argument itself is read by the dispatcher's rules.
    EXPECT_EQ(err(call(app, "apply_frames", {{"framesIn", "OL1"}})),
              "command apply_frames: argument `framesIn`: invalid type: string \"OL1\", expected a sequence");
}

TEST(ApplyFrames, PayloadChecksInOrder) {
    TempHome home;
    App app;
    // No JSON: the reader's message with its position, with or without a vault.
    EXPECT_EQ(err(apply_list(app, frames_of("{\"type\": \"sync\",\n oops}"))), "key must be a string at line 2 column 2");
    EXPECT_EQ(err(apply_list(app, frames_of("{} {}"))), "trailing characters at line 1 column 4");
    // Deep nesting is refused by the reader without harm, however deep.
    const std::string deep(100000, '[');
    const std::string deep_msg = err(apply_list(app, frames_of(deep)));
    EXPECT_EQ(deep_msg.rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep_msg;
    // Valid JSON that is no status still meets the lock first.
    EXPECT_EQ(err(apply_list(app, frames_of("[1,2]"))), "the vault is locked");

    open_unsaved(app);
    EXPECT_EQ(err(apply_list(app, frames_of("{} {}"))), "trailing characters at line 1 column 4");
    // The deployment payload is the largest set the vault writes: it is
    // collected whole, and is no status.
    const auto genesis = ok(call(app, "genesis"))["frames"].get<Frames>();
    EXPECT_EQ(err(apply_list(app, genesis)), "these frames are not a vault status");
    for (const char* payload : {R"([1,2])", R"({"type":"SYNC"})",
                                R"({"type":5})", R"({"kind":"sync"})", R"("sync")"})
        EXPECT_EQ(err(apply_list(app, frames_of(payload))), "these frames are not a vault status") << payload;

    // The plain report is read from the parsed object: no positions, keys in
    // byte order.
    EXPECT_EQ(err(apply_list(app, frames_of(R"({"type":"sync","nonce":1})"))), "missing field `river`");
    EXPECT_EQ(err(apply_list(app, frames_of(R"({"type":"sync","river":"","nonce":-1,"mode":256})"))),
              "invalid value: integer `256`, expected u8");
    // A report nested as deep as the reader allows, inside an unknown key.
    {
        std::string nested = R"({"type":"sync","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
        EXPECT_EQ(err(apply_list(app, frames_of(nested))), "missing field `river`");
        nested = R"({"type":"sync","x":)" + std::string(128, '[') + std::string(128, ']') + "}";
        EXPECT_EQ(err(apply_list(app, frames_of(nested))).rfind("recursion limit exceeded", 0), 0u);
    }

    const KeySet& keys = app.session->keys;
    const auto sealed = nlohmann::json::parse(seal_for(keys, report(1).dump()));
    auto without = [&](const char* key) {
        nlohmann::json j = sealed;
        j.erase(key);
        return j.dump();
    };
    EXPECT_EQ(err(apply_list(app, frames_of(without("nonce")))), "bad status nonce");
    EXPECT_EQ(err(apply_list(app, frames_of(without("ct")))), "ml-kem: wrong ciphertext length");
    {
        nlohmann::json j = sealed;
        j["nonce"] = 24;  // not a string: the empty text
        EXPECT_EQ(err(apply_list(app, frames_of(j.dump()))), "bad status nonce");
    }
    // Sealed for another vault.
    {
        App other;
        open_test_session(other, fixed_entropy(90), fresh_state(fixed_entropy(90)), "0123456789");
        EXPECT_EQ(err(apply_list(app, frames_of(seal_for(other.session->keys, report(1).dump())))),
                  "this status was not made for this vault");
    }
    // The sealed report is read from its text: a repeated key fails with a
    // position, and so does nesting past the limit.
    const std::string twice = R"({"river":")" + kRiver + R"(","nonce":1,"chain_used":0,"next_leaf":0,"mode":1,"mode":2})";
    EXPECT_EQ(err(apply_list(app, frames_of(seal_for(keys, twice)))), "duplicate field `mode` at line 1 column 108");
    const std::string deep_report = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"river":""})";
    const std::string deep_sealed = err(apply_list(app, frames_of(seal_for(keys, deep_report))));
    EXPECT_EQ(deep_sealed.rfind("recursion limit exceeded at line 1", 0), 0u) << deep_sealed;

    // The report must belong to this vault and its keys.
    EXPECT_EQ(err(apply_list(app, frames_of(report(1, 0, "0x2222222222222222222222222222222222222222").dump()))),
              "this status is for another vault");
    app.session->state.epoch = 2;
    nlohmann::json old = report(1);
    old["epoch"] = 1;
    EXPECT_EQ(err(apply_list(app, frames_of(seal_for(keys, old.dump())))),
              "this status is older than the vault's current keys; ask the companion for a fresh one");
    // None of the refusals touched the state.
    EXPECT_EQ(app.session->state.nonce, 0u);
    EXPECT_EQ(app.session->state.mode, 0u);
}

// Plain and sealed reports applied to a saved vault, seen again after the
// vault is locked and unlocked.
TEST(ApplyFrames, AppliesAndSaves) {
    SavedVault v;
    App& app = v.app;

    // Plain, over three frames given out of order, river in other case; a
    // repeated key keeps its last value.
    nlohmann::json plain = report(5, 700);
    plain["river"] = "0X1111111111111111111111111111111111111111";
    std::string text = plain.dump();
    text.insert(text.size() - 1, R"(,"mode":2)");
    const Frames f = frames_of(text);
    ASSERT_EQ(f.size(), 3u);
    // An earlier complete set is replaced by the later one: only the last
    // payload is applied.
    Frames list = frames_of(report(6).dump());
    list.insert(list.end(), {f[1], f[2], f[0]});
    auto view = ok(apply_list(app, list));
    EXPECT_EQ(view["nonce"], 5);
    EXPECT_EQ(view["mode"], 2);
    EXPECT_EQ(view["chain_left"], 2048 - 3);
    EXPECT_EQ(view["label"], "Status");
    EXPECT_EQ(ok(call(app, "session")), view);

    // Sealed: a newer epoch, an executed action, two agents (one with the
    // zero token, which the vault does not know and so skips).
    app.session->state.history.push_back(HistRec{9, 1, 1, "Send", "fast", "", "", std::nullopt});
    nlohmann::json sealed_report = report(9);
    sealed_report.erase("type");
    sealed_report["epoch"] = 1;
    sealed_report["chain_used"] = 1;
    sealed_report["executed"] = {{{"nonce", 9}, {"ok", true}, {"tx", "0xabc"}}};
    sealed_report["agents"] = {
        {{"agent", kAgent}, {"token", kToken}, {"daily_cap", "10"}, {"left_today", "4"}, {"left_total", "0"}},
        {{"agent", "0x" + std::string(40, '9')}, {"token", "0x" + std::string(40, '0')}, {"left_today", "0"},
         {"left_total", "0"}}};
    view = ok(apply_list(app, frames_of(seal_for(app.session->keys, sealed_report.dump()))));
    EXPECT_EQ(view["nonce"], 9);
    EXPECT_EQ(view["epoch"], 1);
    EXPECT_EQ(view["mode"], 1);
    EXPECT_EQ(view["chain_left"], 2048 - 1) << "a newer epoch takes the report's counters";

    ok(call(app, "lock"));
    EXPECT_EQ(ok(call(app, "unlock", {{"password", "0123456789"}})), view);
    const RiverState& st = app.session->state;
    ASSERT_EQ(st.history.size(), 1u);
    EXPECT_EQ(st.history[0].tx, "0xabc");
    EXPECT_EQ(st.history[0].ok, std::optional<bool>(true));
    ASSERT_EQ(st.agents.size(), 1u);
    EXPECT_EQ(st.agents[0].address, kAgent);
    EXPECT_EQ(st.agents[0].status, "used");
    EXPECT_EQ(st.agents[0].left_today, std::optional<std::string>("4"));
    EXPECT_GT(st.agents[0].synced, 1700000000u);
}

// A failed save answers its own text and keeps the change in the session.
TEST(ApplyFrames, FailedSaveKeepsTheChange) {
    SavedVault v;
    v.app.save_fault = SaveFault::Rename;
    const std::string failure = err(apply_list(v.app, frames_of(report(4).dump())));
    EXPECT_FALSE(failure.empty());
    EXPECT_EQ(ok(call(v.app, "session"))["nonce"], 4);
    // The next save writes it.
    ok(apply_list(v.app, frames_of(report(3).dump())));
    ok(call(v.app, "lock"));
    EXPECT_EQ(ok(call(v.app, "unlock", {{"password", "0123456789"}}))["nonce"], 4);
}

// Agents taken from a report are not capped: a report whose agents no slot
// can hold is refused and changes nothing, so later saves keep working,
// while history that trimming can drop does not stand in the way.
TEST(ApplyFrames, StateThatCannotBeSavedIsRefused) {
    SavedVault v;
    App& app = v.app;
    const RiverState before = app.session->state;
    const std::string file_before = read_bytes(v.home.river());
    EXPECT_EQ(err(apply_list(app, frames_of(many_agents(app.session->keys, 200, 150)))), "river state too large");
    EXPECT_EQ(app.session->state, before);
    EXPECT_EQ(read_bytes(v.home.river()), file_before);
    EXPECT_EQ(ok(apply_list(app, frames_of(report(2).dump())))["nonce"], 2);

    // A history that fills the slot is trimmed to make room for new agents.
    for (std::uint64_t n = 0; n < 120; ++n)
        app.session->state.history.push_back(HistRec{n, 1, 1, std::string(200, 'h'), "fast", "", "", std::nullopt});
    nlohmann::json some = report(7);
    some["agents"] = nlohmann::json::array();
    for (std::size_t i = 0; i < 40; ++i) {
        char addr[43];
        std::snprintf(addr, sizeof addr, "0x%040zu", i + 1);
        some["agents"].push_back({{"agent", addr}, {"token", kToken}, {"left_today", "1"}, {"left_total", "1"}});
    }
    EXPECT_EQ(ok(apply_list(app, frames_of(some.dump())))["nonce"], 7);
    EXPECT_EQ(app.session->state.agents.size(), 40u);
    EXPECT_LT(app.session->state.history.size(), 120u);
}

// A file with small slots stores no records, so the same report applies
// there: the agents stay in memory and the slot keeps its size.
TEST(ApplyFrames, SmallSlotFileTakesAnyNumberOfAgents) {
    TempHome home;
    {
        RiverState st = fresh_state(fixed_entropy(12), "Old");
        st.river = kRiver;
        auto real = seal_slot("0123456789", &st, 4096);
        auto decoy = seal_slot("some other password", nullptr, 4096);
        ASSERT_TRUE(real.ok() && decoy.ok());
        write_bytes(home.river(), serialize_river_file(RiverFile{"ostrel-river/1", "kdf", {*real, *decoy}}));
    }
    App app;
    ASSERT_EQ(ok(call(app, "unlock", {{"password", "0123456789"}}))["v1"], true);
    EXPECT_EQ(ok(apply_list(app, frames_of(many_agents(app.session->keys, 200, 150))))["nonce"], 6);
    EXPECT_EQ(app.session->state.agents.size(), 200u);
    auto file = deserialize_river_file(read_bytes(home.river()));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->slots[0].sealed.size(), 2u * (4096 + 16));
    auto stored = open_slot("0123456789", file->slots[0]);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->nonce, 6u);
    EXPECT_TRUE(stored->agents.empty());
}

}  // namespace
}  // namespace ostrel
