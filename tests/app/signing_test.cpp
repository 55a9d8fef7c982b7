/*
 * Runs the sign, rotate, describe and set_contract commands against an App and checks the answers,
 * the envelope rebuilt from the answer's frames, the session's counters and the saved history. The
 * Signing tests that need an open vault get one through new_seed or restore_words followed by
 * create, or directly from open_test_session. They then edit app.session->state in place to reach
 * other modes, pending switches and used-up keys without a companion. A contract address must be
 * in the state before sign gets that far. Refused commands are checked by comparing the state with
 * a clone taken just before. The Envelope test at the end needs no vault and fixes the
 * serializer's exact bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "action_json.h"
#include "envelope.h"
#include "hashsig.h"
#include "keys.h"
#include "ml_dsa.h"
#include "seed.h"
#include "test_support.h"

namespace ostrel {
namespace {
using namespace ostrel::testing;

// Both addresses consist of digits only, so set_contract's lower-casing leaves them unchanged and
// answers can be compared with them directly.
const std::string kContract = "0x1111111111111111111111111111111111111111";
const std::string kOther = "0x2222222222222222222222222222222222222222";

// Callers pass a malformed `to` to provoke address errors. The token's mixed case is deliberate
// input: the envelope is expected to repeat the action with that exact spelling.
nlohmann::json transfer(const std::string& to = "0x3333333333333333333333333333333333333333") {
    return {{"kind", "transfer"}, {"token", "0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE"}, {"to", to}, {"amount", "1000"}};
}

// The typed form of transfer(), for calling sign_action without the command layer. A parse failure
// is recorded and a default Action returned, because the ASSERT macros cannot be used in a
// function that returns a value.
Action deserialize_transfer() {
    auto a = deserialize_action(transfer());
    EXPECT_TRUE(a.ok());
    return a.ok() ? *a : Action{};
}

// Takes the text rather than a parsed value: nlohmann::json sorts its keys, so the order in which
// they were written survives only in ordered_json.
std::vector<std::string> key_order(const std::string& text) {
    std::vector<std::string> keys;
    auto j = nlohmann::ordered_json::parse(text);
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The all-zero entropy's phrase.
std::string zero_phrase() {
    // 23 words plus the closing one make 24. The last word also carries the checksum, so it cannot
    // simply repeat the others.
    std::string words;
    for (int i = 0; i < 23; ++i) words += "abandon ";
    return words + "art";
}

// Signs the same action twice, once through the session and once with keys derived here, and
// expects identical envelopes. This holds only while signing is deterministic: a random input to
// any signature would break the byte comparison.
TEST(Signing, FramesCarryExactlyTheEnvelopeOfTheRestoredKeys) {
    TempHome home;
    App app;
    ok(call(app, "restore_words", {{"words", zero_phrase()}}));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Zero"}}));
    ok(call(app, "set_contract", {{"address", kContract}}));

    // Keys made straight from the phrase, apart from the session.
    const auto entropy = parse_seed_words(zero_phrase());
    ASSERT_TRUE(entropy.ok());
    const KeySet keys = derive_keys(entropy_to_seed(entropy->bytes).bytes);
    // A view of the constant's bytes, not a copy. Verification must be given the same context the
    // signature was made with, or it fails.
    const std::span<const std::uint8_t> context(reinterpret_cast<const std::uint8_t*>(kSignatureContext.data()),
                                                kSignatureContext.size());

    const char* const modes[] = {"fast", "strict", "nist"};
    // One signature per pass, starting from nonce 0, makes the mode number double as the expected
    // nonce: the pass for mode 2 answers nonce 2 and a summary nonce of 3.
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
        // As a companion status would leave it after the switch.
        app.session->state.mode = mode;
        // Cloned before the command runs, since signing advances the counters of the state it is
        // given. A clone taken afterwards would already be one nonce ahead.
        RiverState expected_state = clone_river_state(app.session->state);
        auto expected = sign_action(keys, expected_state, expected_state.chain_id, deserialize_transfer());
        ASSERT_TRUE(expected.ok());

        auto answer = ok(call(app, "sign", {{"action", transfer()}}));
        EXPECT_EQ(answer["mode"], modes[mode]);
        EXPECT_EQ(answer["nonce"], mode);
        EXPECT_EQ(answer["summary"]["nonce"], mode + 1);
        EXPECT_EQ(answer["description"], expected->description);
        const std::string envelope = payload_of(answer["frames"]);
        EXPECT_EQ(envelope, serialize_signed_action(*expected)) << modes[mode];
        auto env = nlohmann::json::parse(envelope);
        // Checks the signature against the public key itself, so the test does not rest only on
        // two runs of the same signing code agreeing.
        EXPECT_TRUE(mldsa::verify(keys.ml_dsa_public, unhex(env["action_hash"]), context, unhex(env["identity_sig"])));
        EXPECT_EQ(app.session->state.chain_used, expected_state.chain_used);
        EXPECT_EQ(app.session->state.next_leaf, expected_state.next_leaf);
    }
    // Three signatures, yet each counter moved once: fast mode spends a chain link, strict mode a
    // one-time key, and nist mode neither.
    EXPECT_EQ(app.session->state.chain_used, 1u);
    EXPECT_EQ(app.session->state.next_leaf, 1u);

    // The file holds the three signatures.
    ok(call(app, "lock"));
    // Locking ends the session, so the history read after this unlock has to come from the file.
    // It lists the newest first: nist with nonce 2 at index 0, the first signature at index 2.
    ok(call(app, "unlock", {{"password", "0123456789"}}));
    auto history = ok(call(app, "records"))["history"];
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0]["mode"], "nist");
    EXPECT_EQ(history[2]["nonce"], 0);
}

TEST(Signing, RefusalsInOrder) {
    TempHome home;
    App app;
    EXPECT_EQ(err(call(app, "sign", {{"action", transfer()}})), "the vault is locked");
    EXPECT_EQ(err(call(app, "set_contract", {{"address", kContract}})), "the vault is locked");
    // The vault is still locked here, yet the unknown variant is what gets reported: arguments are
    // parsed before the lock is looked at. Finding the text at position 0 makes this a prefix
    // check.
    EXPECT_EQ(err(call(app, "sign", {{"action", {{"kind", "nope"}}}})).rfind(
                  "command sign: argument `action`: unknown variant `nope`, expected one of `transfer`", 0),
              0u);

    const SecretArray<32> entropy = fixed_entropy(20);
    open_test_session(app, entropy, fresh_state(entropy), "0123456789");
    const nlohmann::json rotate = {{"kind", "rotate"}, {"chain_head", "0x00"}, {"chain_len", 1}, {"wots_root", "0x00"}};
    // A rotate action is refused by sign in any case. Getting the contract message first shows
    // that the missing address is checked earlier.
    EXPECT_EQ(err(call(app, "sign", {{"action", rotate}})),
              "this vault has no contract address yet; deploy it and enter the address first");
    app.session->state.river = kContract;
    EXPECT_EQ(err(call(app, "sign", {{"action", rotate}})), "use rotate() to make a Rotate action");
    EXPECT_EQ(err(call(app, "sign", {{"action", {{"kind", "set_mode"}, {"mode", 3}}}})),
              "there are three modes: 0 fast, 1 strict, 2 NIST");
    app.session->state.pending = "rotate";
    EXPECT_EQ(err(call(app, "sign", {{"action", transfer()}})),
              "waiting for your key rotation: once the companion has put it on chain, scan its status QR in Sync");
    // The same out-of-range mode 3 that was refused for its number above now meets the pending
    // message, so waiting takes precedence over the range check. The text in `pending` selects
    // which message is given.
    app.session->state.pending = "mode:2";
    EXPECT_EQ(err(call(app, "sign", {{"action", {{"kind", "set_mode"}, {"mode", 3}}}})),
              "waiting for your mode switch: once the companion has put it on chain, scan its status QR in Sync");
    // Left in place, the pending switch would be reported instead of the bad address.
    app.session->state.pending.clear();
    // A malformed address reaches the signer and fails there.
    EXPECT_EQ(err(call(app, "sign", {{"action", transfer("x")}})).substr(0, 15), "not an address:");
    EXPECT_EQ(app.session->state.nonce, 0u);
    EXPECT_TRUE(app.session->state.history.empty());
}

// With the vault file gone, sign and rotate still answer the action's own
// refusals first (an address that does not parse, keys used up); only an
// action that could be signed meets the missing file, in the words of a save
// that failed. Nothing changes in either case.
TEST(Signing, TheActionIsCheckedBeforeTheVaultFile) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Gone"}}));
    ok(call(app, "set_contract", {{"address", kContract}}));
    // The session stays open in memory while its file disappears, which is the situation every row
    // below runs in.
    std::filesystem::remove(home.river());
    const RiverState start = clone_river_state(app.session->state);
    const std::string chain_used_up = "the hash chain has 2048 links; rotate the vault keys";
    // An explicit object, because a default-constructed JSON value is null.
    const nlohmann::json none = nlohmann::json::object();

    struct Row {
        const char* name;
        const char* command;
        nlohmann::json args;
        std::function<void(RiverState&)> tweak;
        std::string said;
    };
    // The two chain rows use different limits. With 2048 links, sign is already refused at
    // chain_used 2047, with one link left, while the rotate row sets the full 2048.
    const Row rows[] = {
        {"sign, bad address", "sign", {{"action", transfer("x")}}, {}, "not an address: x"},
        {"sign, short address", "sign", {{"action", transfer("0x12")}}, {}, "an address is 20 bytes"},
        {"sign, chain used up", "sign", {{"action", transfer()}},
         [](RiverState& st) { st.chain_used = st.chain_len - 1; }, chain_used_up},
        {"sign, one-time keys used up", "sign", {{"action", transfer()}},
         [](RiverState& st) {
             // The one-time keys are spent in strict mode, so the row must switch to it for
             // next_leaf to matter.
             st.mode = 1;
             st.next_leaf = 1024;
         },
         "all 1024 one-time keys are used; rotate the vault keys"},
        {"sign, could be signed", "sign", {{"action", transfer()}}, {},
         "could not save the vault file, nothing was signed: no vault on this computer yet"},
        {"rotate, chain used up", "rotate", none, [](RiverState& st) { st.chain_used = st.chain_len; }, chain_used_up},
        {"rotate, could be signed", "rotate", none, {}, "no vault on this computer yet"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same state, so one row's tweak cannot cause the next row's
        // refusal.
        app.session->state = clone_river_state(start);
        // Rows without a tweak hold an empty std::function, and calling one throws.
        if (row.tweak) row.tweak(app.session->state);
        // Taken after the tweak, so that the comparison covers only what the command itself
        // changed.
        const RiverState before = clone_river_state(app.session->state);
        EXPECT_EQ(err(call(app, row.command, row.args)), row.said);
        EXPECT_EQ(app.session->state, before);
    }
}

TEST(Signing, DescribeWorksWithoutAVault) {
    TempHome home;
    App app;
    const std::string locked = ok(call(app, "describe", {{"action", transfer()}}));
    EXPECT_NE(locked.find("Robinhood Chain"), std::string::npos) << locked;
    EXPECT_EQ(err(call(app, "describe", {{"action", transfer("0x12")}})), "an address is 20 bytes");
    const SecretArray<32> entropy = fixed_entropy(21);
    RiverState st = fresh_state(entropy);
    // A chain other than the one described without a vault: the differing texts show that describe
    // takes the chain from the open session.
    st.chain_id = 1;
    open_test_session(app, entropy, st, "0123456789");
    const std::string open = ok(call(app, "describe", {{"action", transfer()}}));
    EXPECT_NE(open, locked);
}

// The steps build on each other: four signatures take nonces 0 to 3, and the later checks count on
// every one of them.
TEST(Signing, SignsInEachModeAndRollsBackAFailedSave) {
    TempHome home;
    App app;
    ok(call(app, "new_seed"));
    ok(call(app, "create", {{"password", "0123456789"}, {"mode", 0}, {"label", "Signer"}}));
    EXPECT_FALSE(err(call(app, "set_contract", {{"address", "0x12"}})).empty());
    // Surrounding spaces and the line break are trimmed and the letters lower-cased before the
    // address is stored.
    auto view = ok(call(app, "set_contract", {{"address", "  0xABCDEFabcdefABCDEFabcdefABCDEFabcdefABCD \n"}}));
    EXPECT_EQ(view["river"], "0xabcdefabcdefabcdefabcdefabcdefabcdefabcd");
    // While nothing is signed another address may replace it.
    EXPECT_EQ(ok(call(app, "set_contract", {{"address", kContract}}))["river"], kContract);

    PagelessHost host;
    // Dispatched directly to get at the answer's raw text, which the key order check needs.
    auto r = dispatch_command(app, host, "sign", {{"action", transfer()}});
    ASSERT_TRUE(r && r->ok) << (r ? r->value : "");
    EXPECT_EQ(key_order(r->value), (std::vector<std::string>{"description", "frames", "mode", "nonce", "summary"}));
    auto fast = nlohmann::json::parse(r->value);
    EXPECT_EQ(fast["mode"], "fast");
    EXPECT_EQ(fast["nonce"], 0);
    EXPECT_EQ(fast["summary"]["nonce"], 1);
    EXPECT_EQ(fast["summary"]["chain_left"], 2047);
    EXPECT_EQ(fast["summary"].begin().key(), "backup_at");
    const std::string envelope = payload_of(fast["frames"]);
    EXPECT_EQ(key_order(envelope),
              (std::vector<std::string>{"v", "chain", "river", "nonce", "action", "kind", "data", "action_hash", "mode",
                                        "fast", "identity_sig", "description"}));
    auto env = nlohmann::json::parse(envelope);
    EXPECT_EQ(env["nonce"], 0);
    EXPECT_EQ(env["river"], kContract);
    EXPECT_EQ(env["description"], fast["description"]);
    EXPECT_EQ(env["action"].dump(), R"({"amount":"1000","kind":"transfer","to":"0x3333333333333333333333333333333333333333","token":"0xEeeeeEeeeEeEeeEeEeEeeEEEeeeeEeeeeeeeEEeE"})");

    // The first signature ties the vault to its contract. Entering the same address again, even
    // with spaces around it, is still accepted.
    EXPECT_EQ(err(call(app, "set_contract", {{"address", kOther}})),
              "this vault already signed actions for another contract");
    EXPECT_EQ(ok(call(app, "set_contract", {{"address", " 0x" + std::string(40, '1') + " "}}))["river"], kContract);

    // A mode switch is signed, then waits for the companion.
    auto sm = ok(call(app, "sign", {{"action", {{"kind", "set_mode"}, {"mode", 1}}}}));
    EXPECT_EQ(sm["nonce"], 1);
    EXPECT_EQ(sm["summary"]["pending"], "mode:1");
    EXPECT_EQ(err(call(app, "sign", {{"action", transfer()}})),
              "waiting for your mode switch: once the companion has put it on chain, scan its status QR in Sync");

    // As if the companion had reported the switch: strict, then NIST.
    app.session->state.pending.clear();
    app.session->state.mode = 1;
    auto strict = ok(call(app, "sign", {{"action", transfer()}}));
    EXPECT_EQ(strict["mode"], "strict");
    EXPECT_EQ(strict["nonce"], 2);
    EXPECT_EQ(strict["summary"]["keys_left"], 1023);
    auto senv = nlohmann::json::parse(payload_of(strict["frames"]));
    EXPECT_FALSE(senv.contains("fast"));
    EXPECT_EQ(senv["strict"]["sig"].size(), 67u);
    // One path entry for each level of the tree: ten levels give the 1024 one-time keys, of which
    // 1023 remain after this signature.
    EXPECT_EQ(senv["strict"]["path"].size(), 10u);
    app.session->state.mode = 2;
    auto nist = ok(call(app, "sign", {{"action", {{"kind", "revoke"}, {"agent", kOther}}}}));
    EXPECT_EQ(nist["mode"], "nist");
    // With neither a fast nor a strict proof after "mode", identity_sig moves up from index 10 to
    // 9.
    EXPECT_EQ(key_order(payload_of(nist["frames"]))[9], "identity_sig");

    // The history holds all four, newest first.
    auto records = ok(call(app, "records"));
    ASSERT_EQ(records["history"].size(), 4u);
    EXPECT_EQ(records["history"][0]["nonce"], 3);

    // A save that fails undoes everything the signature changed.
    const RiverState before = clone_river_state(app.session->state);
    // The signature is made before the write fails, so the nonce, counters and history entry all
    // have to be put back. Comparing the whole state catches any that is missed.
    app.save_fault = SaveFault::Rename;
    const std::string failed = err(call(app, "sign", {{"action", transfer()}}));
    EXPECT_EQ(failed.rfind("could not save the vault file, nothing was signed: ", 0), 0u);
    EXPECT_EQ(app.session->state, before);
    // With the file gone the vault refuses before it signs at all, in the
    // words of a save that failed.
    std::filesystem::remove(home.river());
    EXPECT_EQ(err(call(app, "sign", {{"action", {{"kind", "set_mode"}, {"mode", 0}}}})),
              "could not save the vault file, nothing was signed: no vault on this computer yet");
    EXPECT_EQ(app.session->state, before);
}

TEST(Envelope, BytesAndEscaping) {
    SignedAction s;
    s.chain = 4663;
    s.river = "0xab";
    s.nonce = 7;
    // The fields are set by hand and written as they stand; the serializer derives none of them
    // from the action.
    s.action = SetMode{2};
    s.kind = 5;
    s.data = "0x02";
    s.action_hash = "0xff";
    s.mode = "nist";
    s.identity_sig = "0x01";
    s.description = "Say \"hi\"\\\n\x01 caf\xC3\xA9 /";
    EXPECT_EQ(serialize_signed_action(s),
              R"({"v":1,"chain":4663,"river":"0xab","nonce":7,"action":{"kind":"set_mode","mode":2},"kind":5,"data":"0x02","action_hash":"0xff","mode":"nist","identity_sig":"0x01","description":"Say \"hi\"\\\n\u0001 café /"})");
    s.mode = "fast";
    s.fast = FastProof{3, "0xaa", "0xbb"};
    s.slh_sig = "0xcc";
    const std::string fast = serialize_signed_action(s);
    EXPECT_NE(fast.find(R"("mode":"fast","fast":{"index":3,"preimage":"0xaa","commitment":"0xbb"},"identity_sig":"0x01","slh_sig":"0xcc","description")"),
              std::string::npos)
        << fast;
    // The proof written depends on which optional is set, not on `mode`, which still says "fast"
    // below. Without this reset the fast proof would remain set beside the strict one.
    s.fast.reset();
    s.strict = StrictProof{4, {"0x1", "0x2"}, {"0x3"}};
    const std::string strict = serialize_signed_action(s);
    EXPECT_NE(strict.find(R"("strict":{"leaf":4,"sig":["0x1","0x2"],"path":["0x3"]},"identity_sig")"), std::string::npos)
        << strict;
    EXPECT_EQ(strings_to_json({"a", "b"}).dump(), R"(["a","b"])");
    // An empty list must come out as an array; a default JSON value would print null.
    EXPECT_EQ(strings_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace ostrel
